/* core_bridge.h - the core's calls the decoder makes, by format name. */
#ifndef ARCHIVERS_DECODER_CORE_BRIDGE_H
#define ARCHIVERS_DECODER_CORE_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int decoder_format_known(const char *format_name);
int decoder_core_extract(const char *format_name, const char *archive, const char *destination,
                         char *message, uint32_t message_size);
int decoder_core_probe(const char *format_name, const char *archive);
/* Calls `visit` for each further volume the core would read with `archive` (RAR sets). */
void decoder_core_volumes(const char *format_name, const char *archive,
                          void (*visit)(const char *path, void *context), void *context);

#ifdef __cplusplus
}
#endif

#endif
