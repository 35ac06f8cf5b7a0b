# The compression libraries libarchive decodes with, for the Win32 DLLs: bzip2, liblzma (xz),
# the zstd decoder and libdeflate (ZIP Deflate members of known size) from Debian's source
# packages in third_party/, built static once per
# toolchain into ARCLIB_THIRD_PARTY_DIR/codecs-<system>-<cpu>, like libarchive. Linux links
# Debian's shared libraries of the same versions instead (cmake/libarchive.cmake).
#
# Sets ARCLIB_CODECS_OPTIONS (libarchive's options that point at them), ARCLIB_CODECS_LIBRARIES
# (what a DLL links besides libarchive), ARCLIB_CODECS_INCLUDE (their headers),
# ARCLIB_CODECS_LIBDEFLATE (libdeflate alone), ARCLIB_CODECS_NOTICES (licence file, name in
# the package) and ARCLIB_CODECS_STAMP (what the copy was built from).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/source_package.cmake)

cmake_path(SET _codecs_third_party NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../third_party")
# name, folder in third_party, folder the original tarball unpacks to, tarballs with their
# SHA-256 (from the .dsc's Checksums-Sha256)
set(_codecs_bzip2 bzip2 bzip2-1.0.8
  bzip2_1.0.8.orig.tar.gz ab5a03176ee106d3f0fa90e381da478ddae405918153cca248e682cd0c4a2269
  bzip2_1.0.8-5.debian.tar.bz2 d68c6eba11d70e14319e24ef1451880a03023b2b75364646adb117086db36039)
set(_codecs_xz xz-utils xz-5.4.1
  xz-utils_5.4.1.orig.tar.xz 5d9827aa1875b21c288f78864bb26d2650b436ea8d2cad364e4921eb6266a5a5
  xz-utils_5.4.1-1+deb12u2.debian.tar.xz
  7e0b1d1448520ea4f88ec05136a88f07564cc4a1abd6dfcf53c1f822a3e4f64f)
set(_codecs_zstd zstd zstd-1.5.4
  libzstd_1.5.4+dfsg2.orig.tar.xz 8cf4bbb65e77ec348d052c8d6230eba66d435bddf64c8b5be2fcb16880c19953
  libzstd_1.5.4+dfsg2-5.debian.tar.xz
  82ce911445772861d0838bd4545f93bc50658bc7f3cefdb17a307dfb8ffca5d8)
set(_codecs_libdeflate libdeflate libdeflate-1.14
  libdeflate_1.14.orig.tar.gz 89e7df898c37c3427b0f39aadcf733731321a278771d20fc553f92da8d4808ac
  libdeflate_1.14-1.debian.tar.xz 4794c379cc4e77eaeb283620bd80a7ce57b858af508f80ba6d5efbc4bcb10434)

arclib_toolchain_file(_codecs_toolchain)
set(_codecs_key windows-${CMAKE_SYSTEM_PROCESSOR})
set(_codecs_root ${ARCLIB_THIRD_PARTY_DIR}/codecs-${_codecs_key})
set(_codecs_options -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=${_codecs_toolchain})
file(SHA256 ${CMAKE_CURRENT_LIST_DIR}/codecs/CMakeLists.txt _codecs_project)
arclib_source_package_stamp(ARCLIB_CODECS_STAMP
  "${_codecs_bzip2};${_codecs_xz};${_codecs_zstd};${_codecs_libdeflate};${_codecs_options};${_codecs_project}"
  "")

file(MAKE_DIRECTORY ${ARCLIB_THIRD_PARTY_DIR})
file(LOCK ${_codecs_root}.lock GUARD FILE TIMEOUT 1800)
arclib_source_package_current(_codecs_current ${_codecs_root} "${ARCLIB_CODECS_STAMP}")
if(NOT _codecs_current)
  message(STATUS "Building bzip2, liblzma, zstd and libdeflate for ${_codecs_key} in ${_codecs_root}")
  file(REMOVE_RECURSE ${_codecs_root})
  set(work ${_codecs_root}/work)
  file(MAKE_DIRECTORY ${work})
  foreach(codec bzip2 xz zstd libdeflate)
    set(row ${_codecs_${codec}})
    list(POP_FRONT row folder tree)
    set(${codec}_src ${work}/${tree})
    arclib_unpack_source_package(${codec} ${_codecs_third_party}/${folder} ${work}
      ${${codec}_src} "${row}" "")
  endforeach()
  set(env ${CMAKE_COMMAND} -E env --unset=CC --unset=CFLAGS --unset=LDFLAGS)
  # liblzma by its own CMake build (the static API, no DLL imports); a DLL takes in only the
  # decoder objects libarchive calls.
  arclib_source_package_run(${env} ${CMAKE_COMMAND} -S ${xz_src} -B ${work}/xz -G Ninja
    ${_codecs_options} -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS=-DLZMA_API_STATIC)
  arclib_source_package_run(${env} ${CMAKE_COMMAND} --build ${work}/xz --target liblzma)
  arclib_source_package_run(${env} ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/codecs
    -B ${work}/codecs -G Ninja ${_codecs_options}
    -DBZIP2_SOURCE=${bzip2_src} -DZSTD_SOURCE=${zstd_src} -DLIBDEFLATE_SOURCE=${libdeflate_src})
  arclib_source_package_run(${env} ${CMAKE_COMMAND} --build ${work}/codecs)

  file(MAKE_DIRECTORY ${_codecs_root}/lib ${_codecs_root}/include)
  file(COPY ${work}/xz/liblzma.a ${work}/codecs/libbz2.a ${work}/codecs/libzstd.a
    ${work}/codecs/libdeflate.a DESTINATION ${_codecs_root}/lib)
  file(COPY ${xz_src}/src/liblzma/api/lzma.h ${xz_src}/src/liblzma/api/lzma
    ${bzip2_src}/bzlib.h ${zstd_src}/lib/zstd.h ${zstd_src}/lib/zstd_errors.h
    ${libdeflate_src}/libdeflate.h DESTINATION ${_codecs_root}/include)
  file(COPY_FILE ${bzip2_src}/LICENSE ${_codecs_root}/bzip2-LICENSE.txt)
  file(COPY_FILE ${xz_src}/COPYING ${_codecs_root}/xz-COPYING.txt)
  file(COPY_FILE ${zstd_src}/LICENSE ${_codecs_root}/zstd-LICENSE.txt)
  file(COPY_FILE ${libdeflate_src}/COPYING ${_codecs_root}/libdeflate-COPYING.txt)
  file(REMOVE_RECURSE ${work})
  file(WRITE ${_codecs_root}/stamp "${ARCLIB_CODECS_STAMP}")
endif()
file(LOCK ${_codecs_root}.lock RELEASE)

set(_codecs_include ${_codecs_root}/include)
set(ARCLIB_CODECS_INCLUDE ${_codecs_include})
set(_codecs_lib ${_codecs_root}/lib)
# bzlib.h declares stdcall functions only with BZ_EXPORT (else pointers to a DLL's).
set(ARCLIB_CODECS_OPTIONS
  -DENABLE_BZip2=ON -DBZIP2_INCLUDE_DIR=${_codecs_include}
  -DBZIP2_LIBRARY_RELEASE=${_codecs_lib}/libbz2.a
  -DENABLE_LZMA=ON -DLIBLZMA_INCLUDE_DIR=${_codecs_include}
  -DLIBLZMA_LIBRARY_RELEASE=${_codecs_lib}/liblzma.a -DLIBLZMA_LIBRARY=${_codecs_lib}/liblzma.a
  -DENABLE_ZSTD=ON -DZSTD_INCLUDE_DIR=${_codecs_include} -DZSTD_LIBRARY=${_codecs_lib}/libzstd.a)
# libarchive's ZIP reader inflates members of known size with libdeflate
# (third_party/libarchive/patches/zip-whole-inflate.patch).
set(ARCLIB_CODECS_CFLAGS "-DBZ_EXPORT -DLZMA_API_STATIC -DARCHIVE_LIBDEFLATE -I${_codecs_include}")
set(ARCLIB_CODECS_LIBRARIES ${_codecs_lib}/libbz2.a ${_codecs_lib}/liblzma.a
  ${_codecs_lib}/libzstd.a ${_codecs_lib}/libdeflate.a)
# libmspack inflates MSZIP with it too (cmake/libmspack.cmake).
set(ARCLIB_CODECS_LIBDEFLATE ${_codecs_lib}/libdeflate.a)
set(ARCLIB_CODECS_NOTICES
  ${_codecs_root}/bzip2-LICENSE.txt bzip2-LICENSE.txt
  ${_codecs_root}/xz-COPYING.txt xz-COPYING.txt
  ${_codecs_root}/zstd-LICENSE.txt zstd-LICENSE.txt
  ${_codecs_root}/libdeflate-COPYING.txt libdeflate-COPYING.txt)
