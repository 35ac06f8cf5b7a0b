/* command_line.h - the core's command-line parser, callable from the C entry points. */
#ifndef ARCHIVERS_FRONTEND_COMMAND_LINE_H
#define ARCHIVERS_FRONTEND_COMMAND_LINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* In a shape, these stand for a double-quoted, non-empty path. */
#define FRONTEND_ARCHIVE_WORD "\001archive"
#define FRONTEND_DESTINATION_WORD "\001destination"

/* Matches `line` against the NULL-terminated `shape` with the core's rules and copies the
 * two paths out (the destination without its trailing '/'). Returns 0 when the line has
 * another shape or a path does not fit its buffer. */
int frontend_parse_command_line(const char *line, const char *const *shape, char *archive,
                                size_t archive_size, char *destination, size_t destination_size);

/* The whole call of a command-line entry point: parse `line`, then frontend_extract. A line
 * of another shape is 0x8001. */
int frontend_run_command_line(const char *format_name, const char *line, const char *const *shape,
                              char *message, uint32_t message_size);

#ifdef __cplusplus
}
#endif

#endif
