/* frontend.h - what an archiver library's entry points call to have an archive unpacked.
 *
 * The entry points parse their command line and call one of these. How the work is done
 * depends on the target: on Linux a confined decoder process does it, on Windows the core
 * runs in the caller. Results are the core's: 0, or 0x8001 to 0x8007. */
#ifndef ARCHIVERS_FRONTEND_FRONTEND_H
#define ARCHIVERS_FRONTEND_FRONTEND_H

#include <stdint.h>

/* The core's results, the shapes' words and ARCHIVERS_EXPORT, which marks the entry points. */
#include "core/archiver.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Extracts every member of `archive` below `destination` (created when missing).
 * `format_name` names a format of the core ("lzh", "zip", "cab", "rar", "tar"). A short
 * NUL-terminated message goes into `message` when it is not NULL, bounded by `message_size`. */
int frontend_extract(const char *format_name, const char *archive, const char *destination,
                     char *message, uint32_t message_size);

/* Opens `archive` and reads its first header, to tell early whether it can be read at all. */
int frontend_probe(const char *format_name, const char *archive);

/* The whole call of a command-line entry point: match `line` against the NULL-terminated
 * `shape` with the core's parser (archiver_parse_command_line), then frontend_extract. A line
 * of another shape is 0x8001. */
int frontend_run_command_line(const char *format_name, const char *line, const char *const *shape,
                              char *message, uint32_t message_size);

#ifdef __cplusplus
}
#endif

#endif
