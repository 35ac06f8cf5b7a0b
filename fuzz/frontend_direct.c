/* The front end of the archiver libraries for the fuzz target: the core in the same process,
 * so that its code is covered and its faults are found where they happen. */
#include "core/archiver.h"
#include "frontend/frontend.h"

int frontend_extract(const char *format_name, const char *archive, const char *destination,
                     char *message, uint32_t message_size) {
  return archiver_extract(archiver_format_named(format_name), archive, destination, message,
                          message_size);
}

int frontend_probe(const char *format_name, const char *archive) {
  return archiver_probe(archiver_format_named(format_name), archive);
}
