/* one_folder_posix.c - the folder -c asks for, decided on the staged tree before anything is
 * published: an archive that brings its own folder of the archive's stem, or holds a single
 * file, gets no second folder around it. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdbool.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/publish_posix.h"

/* The single entry of the staged tree, looked at without following it; false when there are
 * none or several. */
static bool SingleEntry(int staging, char *name, size_t size, struct stat *st) {
  int listing_fd = openat(staging, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *listing = listing_fd >= 0 ? fdopendir(listing_fd) : NULL;
  if (listing == NULL) {
    if (listing_fd >= 0) close(listing_fd);
    return false;
  }
  size_t count = 0;
  for (struct dirent *entry; (entry = readdir(listing)) != NULL;) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (++count == 1 && strlen(entry->d_name) < size) strcpy(name, entry->d_name);
  }
  const bool single = count == 1 && fstatat(dirfd(listing), name, st, AT_SYMLINK_NOFOLLOW) == 0;
  closedir(listing);
  return single;
}

FrontendOneFolder frontend_one_folder(int staging, const char *stem) {
  char name[256];
  struct stat st;
  if (!SingleEntry(staging, name, sizeof name, &st)) return kFrontendNest;
  if (S_ISDIR(st.st_mode) && strcmp(name, stem) == 0) return kFrontendOwnFolder;
  /* A file of the stem's own name ("notes" of notes.gz) cannot stand beside -c's folder. */
  return S_ISREG(st.st_mode) && strcmp(name, stem) != 0 ? kFrontendSingleFile : kFrontendNest;
}
