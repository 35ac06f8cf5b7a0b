/* Unrar.dll: the library arclib loads by this file name. arclib opens the archive, asks once
 * for the whole of it to be extracted, and closes it. */
#include <stdlib.h>
#include <string.h>

#include "arclib/archiver_abi.h"
#include "frontend/frontend.h"

enum { kBadCall = 0x8001, kInternal = 0x8007 };

typedef struct RarHandle {
  char *archive;
  int extracted;
} RarHandle;

/* The archive is opened and its first header read here, so a file that is no readable RAR is
 * refused now; extraction reopens it. */
ARCHIVERS_EXPORT void *ARC_LIBCALL RAROpenArchive(ArcRarOpenRecord *record) {
  if (record == NULL) return NULL;
  record->comment_length = 0;
  record->comment_state = 0;
  if (record->archive == NULL || record->open_mode != ARC_RAR_OPEN_EXTRACT) {
    record->open_result = kBadCall;
    return NULL;
  }
  int status = frontend_probe("rar", record->archive);
  if (status != 0) {
    record->open_result = (uint32_t)status;
    return NULL;
  }
  RarHandle *rar = calloc(1, sizeof *rar);
  if (rar != NULL) rar->archive = strdup(record->archive);
  if (rar == NULL || rar->archive == NULL) {
    free(rar);
    record->open_result = kInternal;
    return NULL;
  }
  record->open_result = 0;
  return rar;
}

/* Only one request is served: extract everything (operation 2) into `destination`, named by
 * the archive (`name` NULL). */
ARCHIVERS_EXPORT int ARC_LIBCALL RARProcessFile(void *handle, int operation, char *destination,
                                                char *name) {
  RarHandle *rar = handle;
  if (rar == NULL || rar->extracted || operation != ARC_RAR_EXTRACT || destination == NULL ||
      destination[0] == '\0' || name != NULL) {
    return kBadCall;
  }
  rar->extracted = 1;
  size_t length = strlen(destination);
  char *folder = strdup(destination);
  if (folder == NULL) return kInternal;
  while (length > 1 && folder[length - 1] == '/') folder[--length] = '\0';
  int status = frontend_extract("rar", rar->archive, folder, NULL, 0);
  free(folder);
  return status;
}

ARCHIVERS_EXPORT int ARC_LIBCALL RARCloseArchive(void *handle) {
  RarHandle *rar = handle;
  if (rar != NULL) free(rar->archive);
  free(rar);
  return 0;
}
