# Packages made by CPack. On Linux, cpack -G DEB makes three Debian packages, one per
# install component (cmake/install.cmake); for Win32, cpack -G ZIP makes one zip of the
# programs, their DLLs and the licence.
set(CPACK_PACKAGE_NAME arclib)
set(CPACK_PACKAGE_VENDOR "arclib developers")
set(CPACK_PACKAGE_CONTACT "arclib developers <arclib@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's description starts with its own summary line; CPack prepends the
# project's summary unless it is CPack's default one.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
# Dependencies on other packages as dpkg-shlibdeps finds them, plus the exact version of
# libarclib1, which holds the archiver libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(arclib_exact "${ARCLIB_PACKAGE_libraries} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME ${ARCLIB_PACKAGE_programs})
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS ${arclib_exact})
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "programs that recognise and unpack archives
Zelvorn extracts the archive named by each request, TypeCheck reports each
file's archive format (LZH, ZIP, CAB, RAR, gzip TAR and others, from a few
fixed bytes) and DllCheck lists the archiver libraries that can be loaded.")

set(CPACK_DEBIAN_LIBRARIES_PACKAGE_NAME ${ARCLIB_PACKAGE_libraries})
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SECTION libs)
# arclib-decoder loads these when a member needs one (archivers/decoder/codecs.c), so
# dpkg-shlibdeps, which reads only what a binary links, cannot find them: the versions are
# those it gave when the decoder linked them.
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_DEPENDS
  "libbz2-1.0, liblzma5 (>= 5.1.1alpha+20120614), libnettle8, libzstd1 (>= 1.5.2)")
set(CPACK_COMPONENT_LIBRARIES_DESCRIPTION "library that recognises archives and unpacks them
arclib recognises an archive's format from a few fixed bytes and has an
archiver library unpack it. This package holds libarclib.so.1 and the
archiver libraries built on libarchive for LZH, ZIP, CAB, RAR and gzip TAR.")
# libarclib.so.1 gets a shlibs entry and the ldconfig trigger; scripts of our own keep
# CPack from writing maintainer scripts that call ldconfig as well.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/shlibs.in ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs
  ${CMAKE_CURRENT_LIST_DIR}/debian/triggers ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
  ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${ARCLIB_PACKAGE_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ${arclib_exact})
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "development files of arclib
The headers arclib.h and archiver_abi.h, libarclib.so, the static library
libarclib.a, the pkg-config file arclib.pc and the CMake package arclib
(find_package(arclib CONFIG) gives arclib::arclib and arclib::arclib_static).")

include(CPack)
