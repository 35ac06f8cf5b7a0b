/* The core's calls the decoder makes, by format name, over the C core. */
#include "decoder/core_bridge.h"

#include <stdlib.h>

#include "core/internal.h"

int decoder_format_known(const char *format_name) {
  return archiver_format_named(format_name) != NULL;
}

int decoder_core_extract(const char *format_name, const char *archive, const char *destination,
                         char *message, uint32_t message_size) {
  return archiver_extract(archiver_format_named(format_name), archive, destination, message,
                          message_size);
}

int decoder_core_probe(const char *format_name, const char *archive) {
  return archiver_probe(archiver_format_named(format_name), archive);
}

void decoder_core_volumes(const char *format_name, const char *archive,
                          void (*visit)(const char *path, void *context), void *context) {
  enum { kMaxVolumes = 10000 };
  const archiver_format *format = archiver_format_named(format_name);
  if (format == NULL || !format->volume_sets || !archiver_is_first_rar_volume(archive)) return;
  /* Without its volumes the set is read as far as it goes; the core reports the rest. */
  char *next = archiver_next_rar_volume(archive);
  for (size_t count = 1; next != NULL && count < kMaxVolumes && archiver_os_is_regular_file(next);
       count++) {
    visit(next, context);
    char *after = archiver_next_rar_volume(next);
    free(next);
    next = after;
  }
  free(next);
}
