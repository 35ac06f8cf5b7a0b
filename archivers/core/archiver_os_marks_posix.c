/* archiver_os_marks_posix.c - the Windows marks and name rules of the OS interface, which POSIX
 * does not have: no zone streams, no attributes beyond the permission bits, and names that are
 * bytes, compared as they are. */
#include "archiver_os.h"

archiver_os_status archiver_os_read_zone(const char *path, char **zone, size_t *size) {
  (void)path;
  *zone = NULL;
  *size = 0;
  return ARCHIVER_OS_MISSING;
}

archiver_os_status archiver_os_set_attributes(archiver_os_folder *folder, const char *name,
                                              unsigned attributes) {
  (void)folder;
  (void)name;
  (void)attributes;
  return ARCHIVER_OS_OK;
}

const char *archiver_os_name_hazard(const char *name) {
  (void)name;
  return NULL;
}

bool archiver_os_same_spelling(archiver_os_folder *folder, const char *name) {
  (void)folder;
  (void)name;
  return true;
}
