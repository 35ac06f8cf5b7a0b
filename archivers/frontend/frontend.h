/* frontend.h - what an archiver library's entry points call to have an archive unpacked.
 *
 * The entry points parse their command line and call one of these. How the work is done
 * depends on the target: on Linux a confined decoder process does it, on Windows the core
 * runs in the caller. Results are the core's: 0, or 0x8001 to 0x8007. */
#ifndef ARCHIVERS_FRONTEND_FRONTEND_H
#define ARCHIVERS_FRONTEND_FRONTEND_H

#include <stdint.h>

/* The core's results, the shapes' words and ARCHIVERS_EXPORT, which marks the entry points. */
#include "arclib/archiver_abi.h"
#include "core/archiver.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Extracts every member of `archive` below `destination` (created when missing).
 * `format_name` names a format of the core ("lzh", "zip", "cab", "rar", "tar"). A short
 * NUL-terminated message goes into `message` when it is not NULL, bounded by `message_size`. */
int frontend_extract(const char *format_name, const char *archive, const char *destination,
                     char *message, uint32_t message_size);

/* frontend_extract, watched through `options` (arclib's options record, NULL: none): each
 * member's name, the progress and the cancel flag, served in the calling thread. */
int frontend_extract_watched(const char *format_name, const char *archive, const char *destination,
                             char *message, uint32_t message_size, ArcExtractOptions *options);

/* Opens `archive` and reads its first header, to tell early whether it can be read at all. */
int frontend_probe(const char *format_name, const char *archive);

/* The whole call of a command-line entry point: match `line` against the NULL-terminated
 * `shape` with the core's parser (archiver_parse_command_line), then frontend_extract. A line
 * of another shape is 0x8001. */
int frontend_run_command_line(const char *format_name, const char *line, const char *const *shape,
                              char *message, uint32_t message_size);
/* The same for the extension entry point, with arclib's options record. */
int frontend_run_command_line_watched(const char *format_name, const char *line,
                                      const char *const *shape, char *message,
                                      uint32_t message_size, ArcExtractOptions *options);

/* The ArchiverReady entry point of every library (arclib/archiver_abi.h), defined by each
 * front-end: 1 when this library can work (on Linux: its decoder is there to run), else 0 with
 * the reason in `message`. */
ARCHIVERS_EXPORT int ARC_LIBCALL ArchiverReady(char *message, uint32_t message_size);

/* The command-line entry point NAME of a library of `format_name` with the one `shape`, and
 * its extension entry point NAMEWithOptions beside it (archiver_abi.h). */
#define FRONTEND_COMMAND_ENTRIES(NAME, format_name, shape)                                        \
  ARCHIVERS_EXPORT int ARC_LIBCALL NAME(ArcWindow window, const char *command_line, char *output, \
                                        uint32_t output_size) {                                   \
    (void)window;                                                                                 \
    return frontend_run_command_line(format_name, command_line, shape, output, output_size);      \
  }                                                                                               \
  ARCHIVERS_EXPORT int ARC_LIBCALL NAME##WithOptions(ArcWindow window, const char *command_line,  \
                                                     char *output, uint32_t output_size,          \
                                                     ArcExtractOptions *options) {                \
    (void)window;                                                                                 \
    return frontend_run_command_line_watched(format_name, command_line, shape, output,            \
                                             output_size, options);                               \
  }

#ifdef __cplusplus
}
#endif

#endif
