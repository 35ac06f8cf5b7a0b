# What every vendored Debian source package shares: its tarballs checked against the SHA-256
# of its .dsc, unpacked, Debian's patch series applied and then our own patches; and the
# stamp that tells whether a built copy is current.
include_guard(GLOBAL)

function(arclib_vendored_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed (${rc}):\n${out}")
  endif()
endfunction()

# The text a copy's stamp holds: `inputs` and the SHA-256 of each patch in `patch_dir`.
function(arclib_vendored_stamp_text out inputs patch_dir)
  set(text "${inputs}")
  foreach(patch ${ARGN})
    file(SHA256 ${patch_dir}/${patch} sum)
    string(APPEND text ";${patch}=${sum}")
  endforeach()
  string(SHA256 text "${text}")
  set(${out} ${text} PARENT_SCOPE)
endfunction()

# Unpacks the original tarball (the first of `tarballs`, a list of file and SHA-256 pairs in
# `source_dir`) into `work`, the Debian tarball (the second) over it, and applies Debian's
# series and then `patches` (files in `source_dir`/patches). `tree` is the folder the original
# tarball unpacks to; `out` gets its path.
function(arclib_vendored_unpack out source_dir work tree tarballs patches)
  list(LENGTH tarballs count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET tarballs ${i} name)
    list(GET tarballs ${j} expected)
    file(SHA256 ${source_dir}/${name} actual)
    if(NOT actual STREQUAL expected)
      message(FATAL_ERROR "${name} has SHA-256 ${actual}, expected ${expected}")
    endif()
  endforeach()
  list(GET tarballs 0 orig)
  list(GET tarballs 2 debian)
  set(src ${work}/${tree})
  file(MAKE_DIRECTORY ${work})
  arclib_vendored_run(${CMAKE_COMMAND} -E chdir ${work} ${CMAKE_COMMAND} -E tar xf
    ${source_dir}/${orig})
  arclib_vendored_run(${CMAKE_COMMAND} -E chdir ${src} ${CMAKE_COMMAND} -E tar xf
    ${source_dir}/${debian})
  set(all)
  if(EXISTS ${src}/debian/patches/series)
    file(STRINGS ${src}/debian/patches/series series REGEX "^[^#]")
    foreach(patch ${series})
      string(STRIP "${patch}" patch)
      list(APPEND all ${src}/debian/patches/${patch})
    endforeach()
  endif()
  foreach(patch ${patches})
    list(APPEND all ${source_dir}/patches/${patch})
  endforeach()
  find_program(ARCLIB_PATCH patch REQUIRED)
  foreach(patch ${all})
    arclib_vendored_run(${ARCLIB_PATCH} -d ${src} -p1 --forward --batch -s -i ${patch})
  endforeach()
  set(${out} ${src} PARENT_SCOPE)
endfunction()

# The toolchain file as CMake found it, absolute (a relative name is taken from the build
# folder, then the source folder), for the builds of vendored sources.
function(arclib_vendored_toolchain out)
  set(toolchain ${CMAKE_TOOLCHAIN_FILE})
  if(NOT IS_ABSOLUTE ${toolchain})
    if(EXISTS ${CMAKE_BINARY_DIR}/${toolchain})
      set(toolchain ${CMAKE_BINARY_DIR}/${toolchain})
    else()
      set(toolchain ${CMAKE_SOURCE_DIR}/${toolchain})
    endif()
  endif()
  cmake_path(NORMAL_PATH toolchain)
  set(${out} ${toolchain} PARENT_SCOPE)
endfunction()
