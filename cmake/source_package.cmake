# arclib_unpack_source_package(NAME SOURCE_DIR WORK SRC TARBALLS PATCHES): unpacks a Debian
# source package vendored in SOURCE_DIR, at configure time. TARBALLS lists file and SHA-256
# (from the .dsc) in pairs, the original tarball first: each checksum is checked, the original
# is unpacked into WORK (it makes the folder SRC) and the others into SRC; then Debian's
# debian/patches/series, where there is one, and the PATCHES of SOURCE_DIR/patches are applied
# to SRC, in that order. Stops the configure step with NAME and the reason on any failure.
# Also: the run of a build step, the stamp text of a built copy, the toolchain file.
include_guard(GLOBAL)

function(arclib_unpack_source_package name source_dir work src tarballs patches)
  list(LENGTH tarballs count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET tarballs ${i} file)
    list(GET tarballs ${j} expected)
    file(SHA256 ${source_dir}/${file} actual)
    if(NOT actual STREQUAL expected)
      message(FATAL_ERROR "${name}: ${file} has SHA-256 ${actual}, expected ${expected}")
    endif()
    if(i EQUAL 0)
      file(ARCHIVE_EXTRACT INPUT ${source_dir}/${file} DESTINATION ${work})
    else()
      file(ARCHIVE_EXTRACT INPUT ${source_dir}/${file} DESTINATION ${src})
    endif()
  endforeach()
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
    execute_process(COMMAND ${ARCLIB_PATCH} -d ${src} -p1 --forward --batch -s -i ${patch}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${name}: ${patch} does not apply (${rc}):\n${out}")
    endif()
  endforeach()
endfunction()

# Runs a build step of a vendored package; stops the configure step when it fails.
function(arclib_source_package_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed (${rc}):\n${out}")
  endif()
endfunction()

# The text a copy's stamp holds: `inputs` and the SHA-256 of each patch in `patch_dir`. A
# change to a patch configures the build again, so the copy is made anew.
function(arclib_source_package_stamp out inputs patch_dir)
  set(text "${inputs}")
  foreach(patch ${ARGN})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${patch_dir}/${patch})
    file(SHA256 ${patch_dir}/${patch} sum)
    string(APPEND text ";${patch}=${sum}")
  endforeach()
  string(SHA256 text "${text}")
  set(${out} ${text} PARENT_SCOPE)
endfunction()

# Sets `out` to whether the copy in `root` is current: its stamp holds `text` and each further
# file named is there.
function(arclib_source_package_current out root text)
  set(current FALSE)
  if(EXISTS ${root}/stamp)
    file(READ ${root}/stamp stamp)
    if(stamp STREQUAL text)
      set(current TRUE)
    endif()
  endif()
  foreach(file ${ARGN})
    if(NOT EXISTS ${file})
      set(current FALSE)
    endif()
  endforeach()
  set(${out} ${current} PARENT_SCOPE)
endfunction()

# The toolchain file as CMake found it, absolute (a relative name is taken from the build
# folder, then the source folder), for the builds of vendored sources.
function(arclib_toolchain_file out)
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
