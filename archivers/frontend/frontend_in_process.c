/* A front-end that runs the core in the calling process, unconfined: for the fuzz target,
 * which must see the core's code to steer by it. Never part of a shipped library. */
#include "core/archiver.h"
#include "frontend/frontend.h"

int frontend_extract(const char *format_name, const char *archive, const char *destination,
                     char *message, uint32_t message_size) {
  const archiver_format *format = archiver_format_named(format_name);
  if (format == NULL) return ARCHIVER_INTERNAL;
  return archiver_extract(format, archive, destination, message, message_size);
}

int frontend_extract_watched(const char *format_name, const char *archive, const char *destination,
                             char *message, uint32_t message_size, ArcExtractOptions *options) {
  (void)options;
  return frontend_extract(format_name, archive, destination, message, message_size);
}

ARCHIVERS_EXPORT int ARC_LIBCALL ArchiverReady(char *message, uint32_t message_size) {
  (void)message;
  (void)message_size;
  return 1;
}

int frontend_probe(const char *format_name, const char *archive) {
  const archiver_format *format = archiver_format_named(format_name);
  return format != NULL ? archiver_probe(format, archive) : ARCHIVER_INTERNAL;
}
