/* A front-end that runs the core in the calling process, unconfined: for the fuzz target,
 * which must see the core's code to steer by it. Never part of a shipped library. */
#include "decoder/core_bridge.h"
#include "frontend/frontend.h"

int frontend_extract(const char *format_name, const char *archive, const char *destination,
                     char *message, uint32_t message_size) {
  return decoder_core_extract(format_name, archive, destination, message, message_size);
}

int frontend_probe(const char *format_name, const char *archive) {
  return decoder_core_probe(format_name, archive);
}
