# The vendored libarchive (Debian's source package in third_party/libarchive/), built
# static once per toolchain and exposed as the imported target arclib_libarchive.
#
# The build runs at configure time into ARCLIB_THIRD_PARTY_DIR/libarchive-<system>-<cpu>,
# so that every build folder of one toolchain (native, asan, the clang fuzz build) links the
# same copy and CI builds it once per toolchain. A stamp holding the inputs' checksums and
# the options decides whether a copy is current; a lock keeps two configures from building
# the same copy at once.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/source_package.cmake)

set(ARCLIB_LIBARCHIVE vendored CACHE STRING
  "vendored, or system: the distribution's shared libarchive (for comparisons only)")
if(ARCLIB_LIBARCHIVE STREQUAL "system")
  find_package(LibArchive REQUIRED)
  add_library(arclib_libarchive INTERFACE IMPORTED GLOBAL)
  set_property(TARGET arclib_libarchive PROPERTY INTERFACE_LINK_LIBRARIES LibArchive::LibArchive)
  return()
endif()

set(ARCLIB_LIBARCHIVE_VERSION 3.7.4)
cmake_path(SET _la_default_dir NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../build/third_party")
set(ARCLIB_THIRD_PARTY_DIR "${_la_default_dir}" CACHE PATH
  "Where the vendored libraries are built, shared by the build folders of one toolchain")

cmake_path(SET _la_source_dir NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../third_party/libarchive")
# file, SHA-256 (from the .dsc's Checksums-Sha256)
set(_la_tarballs
  libarchive_3.7.4.orig.tar.xz
  f887755c434a736a609cbd28d87ddbfbe9d6a3bb5b703c22c02f6af80a802735
  libarchive_3.7.4-4+deb13u1.debian.tar.xz
  72da9703b642c6c9bc0432704f1ad14919c57f743336396b5f8aefaf9bf79874)
# Applied after Debian's series: two reader fixes Debian applied to its 3.6.2 package after
# it released this one, UTF-8 names on Windows (used only where ARCHIVE_WINDOWS_UTF8_NAMES is
# defined), three ZIP reader changes that read what unzip and 7-Zip read (see
# third_party/libarchive/README.md), and, used only where ARCHIVE_LIBDEFLATE is defined, ZIP
# members of known size inflated in one libdeflate call; last, the MS-DOS attributes of ZIP
# and RAR 4 members as file flags.
set(_la_extra_patches CVE-2026-14164.patch CVE-2026-15028.patch windows-utf8-names.patch
  zip-extra-padding.patch zip-data-after-stream.patch zip-member-failure.patch
  zip-whole-inflate.patch dos-attributes.patch)

# Only the readers, the formats' own decoders and the crypto of encrypted ZIP members: no
# programs, no tests, no XML, no ACL or extended attributes.
set(_la_options
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_UNZIP=OFF
  -DENABLE_TEST=OFF -DENABLE_INSTALL=OFF -DENABLE_COVERAGE=OFF
  -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF
  -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_LIBB2=OFF
  -DENABLE_LZ4=OFF -DENABLE_LZO=OFF
  -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF -DENABLE_LIBGCC=OFF
  -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_ZLIB=ON)
# AES ZIP members (PBKDF2, AES-CTR, HMAC-SHA1) through the system's CNG on Windows, through
# Nettle on Linux: plain functions that read no configuration and load no module, so they
# still work once the decoder is confined (OpenSSL's providers load lazily from /usr).
if(WIN32)
  list(APPEND _la_options -DENABLE_NETTLE=OFF -DENABLE_CNG=ON)
else()
  list(APPEND _la_options -DENABLE_NETTLE=ON -DENABLE_CNG=OFF)
endif()
if(WIN32)
  set(_la_key windows-${CMAKE_SYSTEM_PROCESSOR})
  # zlib from libz-mingw-w64-dev and the vendored bzip2, liblzma, zstd and libdeflate, all linked
  # statically; names are converted by the Windows code-page functions, not iconv.
  include(${CMAKE_CURRENT_LIST_DIR}/codecs.cmake)
  arclib_toolchain_file(_la_toolchain)
  list(APPEND _la_options -DCMAKE_TOOLCHAIN_FILE=${_la_toolchain}
    "-DCMAKE_C_FLAGS=-DARCHIVE_WINDOWS_UTF8_NAMES ${ARCLIB_CODECS_CFLAGS}"
    ${ARCLIB_CODECS_OPTIONS} -DENABLE_ICONV=OFF -DPOSIX_REGEX_LIB=NONE
    -DZLIB_LIBRARY=${CMAKE_FIND_ROOT_PATH}/lib/libz.a
    -DZLIB_INCLUDE_DIR=${CMAKE_FIND_ROOT_PATH}/include)
  set(_la_codecs_stamp ${ARCLIB_CODECS_STAMP})
else()
  string(TOLOWER ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR} _la_key)
  # iconv (glibc's) converts CP932 names.
  # libdeflate (libdeflate-dev) inflates ZIP members whose sizes are known.
  find_path(ARCLIB_LIBDEFLATE_INCLUDE libdeflate.h REQUIRED)
  list(APPEND _la_options -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_ZSTD=ON -DENABLE_ICONV=ON
    "-DCMAKE_C_FLAGS=-DARCHIVE_LIBDEFLATE -I${ARCLIB_LIBDEFLATE_INCLUDE}")
  set(_la_codecs_stamp "")
endif()

set(_la_root ${ARCLIB_THIRD_PARTY_DIR}/libarchive-${_la_key})
set(_la_library ${_la_root}/lib/libarchive.a)
set(_la_include ${_la_root}/include)

# What the copy is built from; a change to any of it rebuilds it.
arclib_source_package_stamp(_la_stamp_text
  "${ARCLIB_LIBARCHIVE_VERSION};${_la_tarballs};${_la_options};${_la_codecs_stamp}"
  ${_la_source_dir}/patches ${_la_extra_patches})

file(MAKE_DIRECTORY ${ARCLIB_THIRD_PARTY_DIR})
file(LOCK ${ARCLIB_THIRD_PARTY_DIR}/libarchive-${_la_key}.lock GUARD FILE TIMEOUT 1800)
arclib_source_package_current(_la_current ${_la_root} "${_la_stamp_text}" ${_la_library})
if(NOT _la_current)
  message(STATUS "Building libarchive ${ARCLIB_LIBARCHIVE_VERSION} for ${_la_key} in ${_la_root}")
  file(REMOVE_RECURSE ${_la_root})
  set(work ${_la_root}/work)
  file(MAKE_DIRECTORY ${work})
  set(src ${work}/libarchive-${ARCLIB_LIBARCHIVE_VERSION})
  arclib_unpack_source_package(libarchive ${_la_source_dir} ${work} ${src} "${_la_tarballs}"
    "${_la_extra_patches}")

  # The native copy is built by the system compiler whatever the calling build uses
  # (clang for the fuzz targets): it is an ordinary static library either way.
  set(env ${CMAKE_COMMAND} -E env --unset=CC --unset=CFLAGS --unset=LDFLAGS)
  arclib_source_package_run(${env} ${CMAKE_COMMAND} -S ${src} -B ${work}/build -G Ninja ${_la_options})
  arclib_source_package_run(${env} ${CMAKE_COMMAND} --build ${work}/build --target archive_static)

  file(MAKE_DIRECTORY ${_la_root}/lib ${_la_include})
  file(COPY ${work}/build/libarchive/libarchive.a DESTINATION ${_la_root}/lib)
  file(COPY ${src}/libarchive/archive.h ${src}/libarchive/archive_entry.h
    DESTINATION ${_la_include})
  file(COPY ${src}/COPYING DESTINATION ${_la_root})
  file(REMOVE_RECURSE ${work})
  file(WRITE ${_la_root}/stamp "${_la_stamp_text}")
endif()
file(LOCK ${ARCLIB_THIRD_PARTY_DIR}/libarchive-${_la_key}.lock RELEASE)

# The licence notice that ships with anything linking it.
set(ARCLIB_LIBARCHIVE_COPYING ${_la_root}/COPYING)

add_library(arclib_libarchive STATIC IMPORTED GLOBAL)
set_target_properties(arclib_libarchive PROPERTIES
  IMPORTED_LOCATION ${_la_library}
  INTERFACE_INCLUDE_DIRECTORIES ${_la_include}
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
if(WIN32)
  set_property(TARGET arclib_libarchive PROPERTY INTERFACE_LINK_LIBRARIES
    ${ARCLIB_CODECS_LIBRARIES} ${CMAKE_FIND_ROOT_PATH}/lib/libz.a bcrypt)
  # The core's own stream decodes zstd too (core/gzip_stream.c).
  set_property(TARGET arclib_libarchive APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES
    ${ARCLIB_CODECS_INCLUDE})
else()
  # The compression libraries stay shared: a security update of the system's zlib, bzip2, xz,
  # zstd, libdeflate or Nettle then reaches every program, and a package embeds no copy of them.
  set_property(TARGET arclib_libarchive PROPERTY INTERFACE_LINK_LIBRARIES z bz2 lzma zstd deflate nettle)
endif()
