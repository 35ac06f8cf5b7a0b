# The texts shipped in the Win32 package, all with CR LF line ends: the readme, arclib's
# licence, and one licence notice per library linked into the programs or DLLs.
#
# ARCLIB_WIN32_NOTICES is the one table of notices: rows of "<source file> <name in bin/>".
# A library added to the Win32 build appends its row here.
include_guard(GLOBAL)

# zlib's licence is the notice at the top of its zlib.h (the one the DLLs are built with),
# not Debian's copyright file of the package.
set(ARCLIB_ZLIB_HEADER ${CMAKE_FIND_ROOT_PATH}/include/zlib.h)
file(READ ${ARCLIB_ZLIB_HEADER} _zlib_header)
string(REGEX MATCH "Copyright \\(C\\)[^\n]*\n.*madler@alumni\\.caltech\\.edu" _zlib_notice
  "${_zlib_header}")
if(NOT _zlib_notice)
  message(FATAL_ERROR "notices: no licence notice found in ${ARCLIB_ZLIB_HEADER}")
endif()
string(REGEX MATCH "version [0-9.]+" _zlib_version "${_zlib_header}")
string(REGEX REPLACE "\n  " "\n" _zlib_notice "${_zlib_notice}")
file(WRITE ${PROJECT_BINARY_DIR}/notices/zlib-LICENSE.txt
  "zlib ${_zlib_version}\n\n${_zlib_notice}\n")

set(ARCLIB_WIN32_NOTICES
  ${ARCLIB_LIBARCHIVE_COPYING} libarchive-LICENSE.txt
  ${ARCLIB_LIBMSPACK_COPYING} libmspack-COPYING.LIB.txt
  ${ARCLIB_LHASA_COPYING} lhasa-LICENSE.txt
  ${PROJECT_BINARY_DIR}/notices/zlib-LICENSE.txt zlib-LICENSE.txt
  ${ARCLIB_CODECS_NOTICES}
  ${PROJECT_SOURCE_DIR}/packaging/win32/mingw-w64-LICENSE.txt mingw-w64-LICENSE.txt)

# Writes `from` to `to` with CR LF line ends (from LF or CR LF), and in code page 932 when
# `sjis` is set (the readme's Japanese half).
function(arclib_windows_text from to sjis)
  if(sjis)
    find_program(ARCLIB_ICONV iconv REQUIRED)
    execute_process(COMMAND ${ARCLIB_ICONV} -f UTF-8 -t CP932 INPUT_FILE ${from}
      OUTPUT_VARIABLE text RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "notices: ${from} is not representable in CP932")
    endif()
  else()
    file(READ ${from} text)
  endif()
  # No 0x0A or 0x0D byte is part of a Shift-JIS character, so line ends are whole bytes.
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${to} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${from})
endfunction()

# The notices beside the DLLs and programs (in the build's bin/ and installed to bin/), the
# readme and licence at the top of the package.
function(arclib_install_windows_texts)
  set(rows ${ARCLIB_WIN32_NOTICES})
  while(rows)
    list(POP_FRONT rows from to)
    arclib_windows_text(${from} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${to} OFF)
    install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${to} DESTINATION bin)
  endwhile()
  arclib_windows_text(${PROJECT_SOURCE_DIR}/packaging/win32/README.txt
    ${PROJECT_BINARY_DIR}/package/README.txt ON)
  arclib_windows_text(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/package/LICENSE.txt OFF)
  install(FILES ${PROJECT_BINARY_DIR}/package/README.txt ${PROJECT_BINARY_DIR}/package/LICENSE.txt
    DESTINATION .)
endfunction()
