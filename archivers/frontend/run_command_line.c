#include <stdio.h>

#include "frontend/command_line.h"
#include "frontend/frontend.h"

/* Longer paths than this are refused by the file system anyway. */
enum { kPathSize = 4096 };

int frontend_run_command_line(const char *format_name, const char *line, const char *const *shape,
                              char *message, uint32_t message_size) {
  char archive[kPathSize];
  char destination[kPathSize];
  if (!frontend_parse_command_line(line, shape, archive, sizeof archive, destination,
                                   sizeof destination)) {
    if (message != NULL && message_size > 0) snprintf(message, message_size, "bad command line");
    return 0x8001;
  }
  return frontend_extract(format_name, archive, destination, message, message_size);
}
