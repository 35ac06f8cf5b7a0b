# What `cmake --install` puts under the prefix (DESTDIR is honoured by CMake itself),
# beside the programs and archiver libraries installed where their targets are made: the
# library with its headers, pkg-config file and CMake package, the man pages, the licence.
include(CMakePackageConfigHelpers)

if(WIN32)
  # The Win32 package holds the programs, their DLLs, the readme and the licences, installed
  # with the DLLs (cmake/notices.cmake).
  return()
endif()

# Components, each a Debian package: "programs" (the three programs and their pages),
# "libraries" (libarclib.so.1 and the archiver libraries) and "development" (what a
# program is built with).
set(ARCLIB_PACKAGE_programs arclib)
set(ARCLIB_PACKAGE_libraries libarclib${PROJECT_VERSION_MAJOR})
set(ARCLIB_PACKAGE_development libarclib-dev)
install(FILES ${PROJECT_SOURCE_DIR}/arclib/arclib.h ${PROJECT_SOURCE_DIR}/arclib/archiver_abi.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/arclib COMPONENT development)
install(TARGETS ${ARCLIB_INSTALLED_LIBRARIES} EXPORT arclibTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libraries
  NAMELINK_COMPONENT development)

set(ARCLIB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/arclib)
install(EXPORT arclibTargets NAMESPACE arclib:: DESTINATION ${ARCLIB_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/arclibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/arclibConfig.cmake INSTALL_DESTINATION ${ARCLIB_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/arclibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/arclibConfig.cmake
  ${PROJECT_BINARY_DIR}/arclibConfigVersion.cmake DESTINATION ${ARCLIB_CMAKE_DIR}
  COMPONENT development)

# The .pc names the prefix installed to (cmake --install --prefix, or CPack's /usr), so
# it is written at install time; the rest is filled in now.
set(ARCLIB_PC_PRIVATE_LIBS "")
foreach(library ${ARCLIB_PLATFORM_LIBS})
  string(APPEND ARCLIB_PC_PRIVATE_LIBS " -l${library}")
endforeach()
set(ARCLIB_INSTALL_PREFIX "@ARCLIB_INSTALL_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/arclib.pc.in ${PROJECT_BINARY_DIR}/arclib.pc.in @ONLY)
install(CODE "set(ARCLIB_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/arclib.pc.in\" \"${PROJECT_BINARY_DIR}/arclib.pc\" @ONLY)"
  COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/arclib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# Debian wants the manual pages and the changelog compressed, reproducibly, and each
# package to carry the copyright and changelog in its own doc folder.
find_program(ARCLIB_GZIP gzip REQUIRED)
set(compressed)
foreach(page Zelvorn.1 TypeCheck.1 DllCheck.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND ${ARCLIB_GZIP} -9n -c ${PROJECT_BINARY_DIR}/man/${page} > ${PROJECT_BINARY_DIR}/man/${page}.gz
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page} VERBATIM)
  list(APPEND compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/man/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/changelog.gz
  COMMAND ${ARCLIB_GZIP} -9n -c ${PROJECT_BINARY_DIR}/man/changelog > ${PROJECT_BINARY_DIR}/man/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/man/changelog VERBATIM)
add_custom_target(arclib_docs ALL DEPENDS ${compressed} ${PROJECT_BINARY_DIR}/man/changelog.gz)
install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
# bash completion: one script for the three programs, found by each command's name.
foreach(program Zelvorn TypeCheck DllCheck)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/arclib.bash
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ${program}
    COMPONENT programs)
endforeach()
foreach(component programs libraries development)
  install(FILES ${PROJECT_BINARY_DIR}/man/changelog.gz ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ARCLIB_PACKAGE_${component}}
    COMPONENT ${component})
endforeach()
