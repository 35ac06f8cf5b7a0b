/* publish_posix.h - the broker's half in the caller: the decoder writes only into a staging
 * folder made for the request inside the destination, and what it left there is published
 * into the destination here, once the decoder is gone, by the rules the core keeps. */
#ifndef ARCHIVERS_FRONTEND_PUBLISH_POSIX_H
#define ARCHIVERS_FRONTEND_PUBLISH_POSIX_H

#include <stddef.h>

typedef struct FrontendStaging {
  int folder; /* O_PATH; -1 when there is none */
  char name[32];
} FrontendStaging;

/* Makes a fresh, empty staging folder (mode 0700) inside `destination`. 0, or -1 with errno. */
int frontend_make_staging(int destination, FrontendStaging *staging);

/* Moves every entry of the staged tree to the same place below `destination`: nothing there is
 * replaced and no link of either tree is followed; folders there already are merged into,
 * folders made get the staged folder's times; symbolic links are checked again (relative,
 * staying inside); devices, FIFOs and sockets are refused, setuid, setgid and sticky bits
 * dropped. The staged tree is the work of a decoder that may have been compromised, so every
 * entry is looked at as found. What is refused stays behind. A name that is taken is met as
 * `existing` (an archiver_existing) says: refused, left out (counted in *skipped), written under
 * "name (2).ext", or, for a regular file over a regular file, replaced in one step. Returns 0,
 * or the first refusal (0x8006) or failure (0x8005, 0x8007) with its message. */
int frontend_publish(int destination, const FrontendStaging *staging, int existing,
                     unsigned long *skipped, char *message, size_t size);

/* Where -c's folder `stem` (made for the request) takes the staged tree from: the staged tree
 * as it is; the staged folder `stem`, the tree's only entry, whose contents then fill -c's
 * folder; or the tree's only entry, a regular file not named `stem`, which then goes beside
 * -c's folder. */
typedef enum FrontendOneFolder {
  kFrontendNest,
  kFrontendOwnFolder,
  kFrontendSingleFile
} FrontendOneFolder;
FrontendOneFolder frontend_one_folder(int staging, const char *stem);

/* Removes the staging folder with whatever is still in it. */
void frontend_remove_staging(int destination, FrontendStaging *staging);

#endif
