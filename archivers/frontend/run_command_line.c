/*
 * Parses a command line by the given shape into an archive and a destination, extracts the one
 * into the other, and hands back the first status that is not a success, or the extraction's own.
 */
#include <stdio.h>

#include "core/archiver.h"
#include "frontend/frontend.h"

int frontend_run_command_line(const char *format_name, const char *line, const char *const *shape,
                              char *message, uint32_t message_size) {
  return frontend_run_command_line_watched(format_name, line, shape, message, message_size, NULL);
}

int frontend_run_command_line_watched(const char *format_name, const char *line,
                                      const char *const *shape, char *message,
                                      uint32_t message_size, ArcExtractOptions *options) {
  archiver_paths paths;
  int status = archiver_parse_command_line(line, shape, &paths);
  if (status != ARCHIVER_OK) {
    if (message != NULL && message_size > 0) {
      /* Every failure but ARCHIVER_BAD_COMMAND_LINE is told as lack of memory; a longer text is
         cut to fit, NUL included. */
      snprintf(message, message_size, "%s",
               status == ARCHIVER_BAD_COMMAND_LINE ? "bad command line" : "out of memory");
    }
    return status;
  }
  status = frontend_extract_watched(format_name, paths.archive, paths.destination, message,
                                    message_size, options);
  /* Freed only now, since the extraction reads both strings. */
  archiver_free_paths(&paths);
  return status;
}
