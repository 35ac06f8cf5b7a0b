# The vendored libmspack (Debian's source package in third_party/libmspack/): only its CAB
# decompressor (cabd, with the MSZIP, LZX and Quantum decoders), compiled into the calling
# build as the static library arclib_mspack.
#
# The tarballs are checked against the .dsc's SHA-256 and unpacked at configure time
# (cmake/source_package.cmake), with Debian's patches applied, into
# ARCLIB_THIRD_PARTY_DIR/libmspack-<version>-src, which every build folder and toolchain
# shares (it holds sources only). It has no default I/O: every
# read goes through the mspack_system the core hands it (MSPACK_NO_DEFAULT_SYSTEM), so it
# uses nothing of the C library at all.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/source_package.cmake)

set(ARCLIB_LIBMSPACK_VERSION 0.11)
cmake_path(SET _ms_default_dir NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../build/third_party")
set(ARCLIB_THIRD_PARTY_DIR "${_ms_default_dir}" CACHE PATH
  "Where the vendored libraries are built, shared by the build folders of one toolchain")

cmake_path(SET _ms_source_dir NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../third_party/libmspack")
# file, SHA-256 (from the .dsc's Checksums-Sha256)
set(_ms_tarballs
  libmspack_0.11.orig.tar.gz
  70dd1fb2f0aecc36791b71a1e1840e62173079eadaa081192d1c323a0eeea21b
  libmspack_0.11-1.debian.tar.xz
  923d6b5cae88206464a2f2483830b2e1687890180088ddf35bfcc8297db3cc85)
set(_ms_root ${ARCLIB_THIRD_PARTY_DIR}/libmspack-${ARCLIB_LIBMSPACK_VERSION}-src)
set(_ms_src ${_ms_root}/libmspack-0.11alpha)

# Applied after Debian's series (0.11-1 has none): third_party/libmspack/README.md.
set(_ms_extra_patches mszip-libdeflate.patch)

arclib_source_package_stamp(_ms_stamp_text "${ARCLIB_LIBMSPACK_VERSION};${_ms_tarballs}"
  ${_ms_source_dir}/patches ${_ms_extra_patches})
file(MAKE_DIRECTORY ${ARCLIB_THIRD_PARTY_DIR})
file(LOCK ${ARCLIB_THIRD_PARTY_DIR}/libmspack.lock GUARD FILE TIMEOUT 600)
arclib_source_package_current(_ms_current ${_ms_root} "${_ms_stamp_text}")
if(NOT _ms_current)
  message(STATUS "Unpacking libmspack ${ARCLIB_LIBMSPACK_VERSION} into ${_ms_root}")
  file(REMOVE_RECURSE ${_ms_root})
  file(MAKE_DIRECTORY ${_ms_root})
  arclib_unpack_source_package(libmspack ${_ms_source_dir} ${_ms_root} ${_ms_src}
    "${_ms_tarballs}" "${_ms_extra_patches}")
  file(WRITE ${_ms_root}/stamp "${_ms_stamp_text}")
endif()
file(LOCK ${ARCLIB_THIRD_PARTY_DIR}/libmspack.lock RELEASE)

# The licence notice that ships with anything linking it, and the suite of test cabinets.
set(ARCLIB_LIBMSPACK_COPYING ${_ms_src}/COPYING.LIB)
set(ARCLIB_LIBMSPACK_TEST_FILES ${_ms_src}/test/test_files/cabd)

set(_ms_dir ${_ms_src}/mspack)
add_library(arclib_mspack STATIC
  ${_ms_dir}/cabd.c ${_ms_dir}/mszipd.c ${_ms_dir}/lzxd.c ${_ms_dir}/qtmd.c ${_ms_dir}/system.c)
# Its headers are found as <mspack.h>; its own sources include each other by bare name.
target_include_directories(arclib_mspack SYSTEM PUBLIC ${_ms_dir})
target_compile_definitions(arclib_mspack PRIVATE MSPACK_NO_DEFAULT_SYSTEM MSPACK_LIBDEFLATE)
# MSZIP blocks are inflated by libdeflate (patches/mszip-libdeflate.patch): the system's on
# Linux, as libarchive links it, the vendored one on Win32.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/codecs.cmake)
  target_include_directories(arclib_mspack SYSTEM PRIVATE ${ARCLIB_CODECS_INCLUDE})
  target_link_libraries(arclib_mspack PRIVATE ${ARCLIB_CODECS_LIBDEFLATE})
else()
  find_path(ARCLIB_LIBDEFLATE_INCLUDE libdeflate.h REQUIRED)
  target_include_directories(arclib_mspack SYSTEM PRIVATE ${ARCLIB_LIBDEFLATE_INCLUDE})
  target_link_libraries(arclib_mspack PRIVATE deflate)
endif()
# Not our code: its warnings are not ours to fix. It builds 32-bit numbers from bytes shifted
# into the sign bit of an int (cabd.c's search), which every compiler here does as intended;
# sanitized builds would stop on it, so they check everything else.
target_compile_options(arclib_mspack PRIVATE -w)
if(ARCLIB_SANITIZE OR ARCLIB_FUZZ)
  target_compile_options(arclib_mspack PRIVATE -fno-sanitize=shift)
endif()
set_target_properties(arclib_mspack PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99
  C_VISIBILITY_PRESET hidden)
if(NOT WIN32)
  # off_t as the core has it.
  target_compile_definitions(arclib_mspack PUBLIC _FILE_OFFSET_BITS=64)
endif()
