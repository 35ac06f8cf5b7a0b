# Packages made by CPack: a Debian package on Linux (cpack -G DEB), a zip of the programs
# and their DLLs for Win32 (cpack -G ZIP).
set(CPACK_PACKAGE_NAME arclib)
set(CPACK_PACKAGE_VENDOR "arclib developers")
set(CPACK_PACKAGE_CONTACT "arclib developers <arclib@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recognise archives and unpack them with archiver libraries")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The first line of the description is the summary above.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "arclib recognises an archive's format (LZH, ZIP, CAB, RAR, gzip TAR
and others) from a few fixed bytes and has an archiver library unpack it.
The package holds the programs Zelvorn (extracts archives), TypeCheck
(reports formats) and DllCheck (lists the archiver libraries), archiver
libraries built on libarchive, and the library itself with its headers,
pkg-config file and CMake package.")
  # Dependencies as dpkg-shlibdeps finds them. libarclib.so.1 gets a shlibs entry and the
  # ldconfig trigger (rather than maintainer scripts that call ldconfig).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/shlibs.in ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
  # Scripts of our own keep CPack from writing ones that call ldconfig.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs
    ${CMAKE_CURRENT_LIST_DIR}/debian/triggers ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
