/* destination_posix.h - the destination as the Linux front-end holds it: opened once, following
 * only links no other user can change, and handed to the decoder as a descriptor. */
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
  char *made_name[kFrontendMadeMax]; /* owned */
  size_t made;
} FrontendDestination;

/* Opens `path` as a folder, making it and its missing parents (mode 0777, the umask applies).
 * A link on the way is followed only when no other user can have made or changed it; any other
 * link fails it. Returns 0, or the core's result (0x8005, 0x8007) with the reason in
 * `message`. */
int frontend_open_destination(const char *path, FrontendDestination *destination, char *message,
                              uint32_t message_size);

/* Closes it; when `failed`, the folders made for it that are still empty are removed. */
void frontend_close_destination(FrontendDestination *destination, int failed);

#endif
