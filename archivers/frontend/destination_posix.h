/* destination_posix.h - the destination as the Linux front-end holds it: opened once, without
 * following a link anywhere on its path, and handed to the decoder as a descriptor. */
#ifndef ARCHIVERS_FRONTEND_DESTINATION_POSIX_H
#define ARCHIVERS_FRONTEND_DESTINATION_POSIX_H

#include <stddef.h>
#include <stdint.h>

enum { kFrontendMadeMax = 64 };

typedef struct FrontendDestination {
  int folder; /* O_PATH; -1 when not open */
  /* The folders made on the way, each as the folder it was made in and its name, so that a
   * failed request takes away the empty ones again (never by path). */
  int made_in[kFrontendMadeMax];
  char *made_name[kFrontendMadeMax];
  size_t made;
  char *path; /* a copy of the path, the names above point into it */
} FrontendDestination;

/* Opens `path` as a folder, making it and its missing parents (mode 0777, the umask applies).
 * No link on the way is followed, so no other user can turn it elsewhere: a link in the path
 * fails it. Returns 0, or the core's result (0x8005, 0x8007) with the reason in `message`. */
int frontend_open_destination(const char *path, FrontendDestination *destination, char *message,
                              uint32_t message_size);

/* Closes it; when `failed`, the folders made for it that are still empty are removed. */
void frontend_close_destination(FrontendDestination *destination, int failed);

#endif
