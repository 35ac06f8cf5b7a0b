# The archivers' core: its shared C sources, and the OS layer for POSIX. Included by the
# archivers' own build and by the fuzz targets, which link the same sources with the
# decoders in ARCHIVERS_CORE_LIBRARIES.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/libarchive.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/lhasa.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/libmspack.cmake)
set(ARCHIVERS_CORE_LIBRARIES arclib_libarchive arclib_lhasa arclib_mspack)
set(ARCHIVERS_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/archive_end.c
  ${CMAKE_CURRENT_LIST_DIR}/command_line.c
  ${CMAKE_CURRENT_LIST_DIR}/extract.c
  ${CMAKE_CURRENT_LIST_DIR}/extract_member.c
  ${CMAKE_CURRENT_LIST_DIR}/folders.c
  ${CMAKE_CURRENT_LIST_DIR}/formats.c
  ${CMAKE_CURRENT_LIST_DIR}/gzip_stream.c
  ${CMAKE_CURRENT_LIST_DIR}/ids.c
  ${CMAKE_CURRENT_LIST_DIR}/links.c
  ${CMAKE_CURRENT_LIST_DIR}/list_and_test.c
  ${CMAKE_CURRENT_LIST_DIR}/member_name.c
  ${CMAKE_CURRENT_LIST_DIR}/names.c
  ${CMAKE_CURRENT_LIST_DIR}/parallel.c
  ${CMAKE_CURRENT_LIST_DIR}/placement.c
  ${CMAKE_CURRENT_LIST_DIR}/result.c
  ${CMAKE_CURRENT_LIST_DIR}/source_lhasa.c
  ${CMAKE_CURRENT_LIST_DIR}/source_libarchive.c
  ${CMAKE_CURRENT_LIST_DIR}/source_libmspack.c)
set(ARCHIVERS_CORE_POSIX_SOURCES ${CMAKE_CURRENT_LIST_DIR}/archiver_os_posix.c
  ${CMAKE_CURRENT_LIST_DIR}/archiver_os_marks_posix.c
  ${CMAKE_CURRENT_LIST_DIR}/archiver_os_threads_posix.c)
# The OS layer for Win32, one file a concern, for the Win32 build of the core.
set(ARCHIVERS_CORE_WIN32_SOURCES ${CMAKE_CURRENT_LIST_DIR}/archiver_os_win32.c
  ${CMAKE_CURRENT_LIST_DIR}/archiver_os_files_win32.c
  ${CMAKE_CURRENT_LIST_DIR}/archiver_os_folders_win32.c
  ${CMAKE_CURRENT_LIST_DIR}/archiver_os_links_win32.c
  ${CMAKE_CURRENT_LIST_DIR}/archiver_os_marks_win32.c
  ${CMAKE_CURRENT_LIST_DIR}/archiver_os_names_win32.c
  ${CMAKE_CURRENT_LIST_DIR}/archiver_os_paths_win32.c
  ${CMAKE_CURRENT_LIST_DIR}/archiver_os_threads_win32.c)
