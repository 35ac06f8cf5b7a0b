# The vendored lhasa (Debian's source package in third_party/lhasa/): its LZH decoders,
# built from source by every build as the static target arclib_lhasa (both targets).
#
# The sources are unpacked once, at configure time, into ARCLIB_THIRD_PARTY_DIR/lhasa-<version>
# after their SHA-256 is checked against the .dsc's and the patches are applied; a stamp of
# the inputs decides whether that copy is current, a lock keeps two configures apart. Only
# the reading half of the library is built: the headers, the input stream and the decoders,
# with the OS layer of lhasa that the input stream needs; not lha_reader.c, which extracts
# (the core does that, and nothing calls the OS layer's writing functions).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/source_package.cmake)

set(ARCLIB_LHASA_VERSION 0.4.0)
cmake_path(SET _lh_default_dir NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../build/third_party")
set(ARCLIB_THIRD_PARTY_DIR "${_lh_default_dir}" CACHE PATH
  "Where the vendored libraries are built, shared by the build folders of one toolchain")
cmake_path(SET _lh_source_dir NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../third_party/lhasa")
# file, SHA-256 (from the .dsc's Checksums-Sha256)
set(_lh_tarballs
  lhasa_0.4.0.orig.tar.xz
  c99f668f87ed31aee6bbb2ce18cf72638b86fdd0c07cc5809006ac95a9f2cd11
  lhasa_0.4.0-1.debian.tar.xz
  40d139e711c4732fdc49d47b91b6e9623074622fd5cd377edc6d203a1761c3c6)
# Applied after Debian's series (it has none for this version).
set(_lh_extra_patches raw-names.patch utf16-names.patch undefined-shifts.patch
  crc16-slicing.patch decoder-speed.patch)

arclib_source_package_stamp(_lh_stamp_text "${ARCLIB_LHASA_VERSION};${_lh_tarballs}"
  ${_lh_source_dir}/patches ${_lh_extra_patches})

set(_lh_root ${ARCLIB_THIRD_PARTY_DIR}/lhasa-${ARCLIB_LHASA_VERSION})
set(_lh_src ${_lh_root}/lhasa-${ARCLIB_LHASA_VERSION})
file(MAKE_DIRECTORY ${ARCLIB_THIRD_PARTY_DIR})
file(LOCK ${ARCLIB_THIRD_PARTY_DIR}/lhasa.lock GUARD FILE TIMEOUT 600)
arclib_source_package_current(_lh_current ${_lh_root} "${_lh_stamp_text}")
if(NOT _lh_current)
  message(STATUS "Unpacking lhasa ${ARCLIB_LHASA_VERSION} into ${_lh_root}")
  file(REMOVE_RECURSE ${_lh_root})
  file(MAKE_DIRECTORY ${_lh_root})
  arclib_unpack_source_package(lhasa ${_lh_source_dir} ${_lh_root} ${_lh_src} "${_lh_tarballs}"
    "${_lh_extra_patches}")
  file(WRITE ${_lh_root}/stamp "${_lh_stamp_text}")
endif()
file(LOCK ${ARCLIB_THIRD_PARTY_DIR}/lhasa.lock RELEASE)

# The licence notice that ships with anything linking it, and the suite of archives the
# fidelity tests read.
set(ARCLIB_LHASA_COPYING ${_lh_src}/COPYING)
set(ARCLIB_LHASA_TEST_DIR ${_lh_src}/test)

set(_lh_files crc16 ext_header lha_basic_reader lha_decoder lha_endian lha_file_header
  lha_input_stream macbinary null_decoder lh1_decoder lh5_decoder lh6_decoder lh7_decoder
  lhx_decoder lk7_decoder lz5_decoder lzs_decoder pm1_decoder pm2_decoder)
# lha_input_stream.c calls the OS layer's lha_arch_set_binary.
if(WIN32)
  list(APPEND _lh_files lha_arch_win32)
else()
  list(APPEND _lh_files lha_arch_unix)
endif()
set(_lh_sources)
foreach(file ${_lh_files})
  list(APPEND _lh_sources ${_lh_src}/lib/${file}.c)
endforeach()
add_library(arclib_lhasa STATIC ${_lh_sources})
target_include_directories(arclib_lhasa SYSTEM PUBLIC ${_lh_src}/lib)
# strdup is POSIX; the upstream code is compiled as it is, its warnings not ours to fix.
target_compile_definitions(arclib_lhasa PRIVATE _POSIX_C_SOURCE=200809L)
target_compile_options(arclib_lhasa PRIVATE -w)
set_target_properties(arclib_lhasa PROPERTIES
  C_STANDARD 99
  C_EXTENSIONS OFF
  POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden)
