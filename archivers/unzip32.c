/* unzip32.dll: the library arclib loads by this file name. */
#include <stddef.h>

#include "arclib/archiver_abi.h"
#include "core/archiver.h"
#include "frontend/frontend.h"

static const char *const kShape[] = {"-x", ARCHIVER_WORD_ARCHIVE, ARCHIVER_WORD_DESTINATION, NULL};

ARCHIVERS_EXPORT int ARC_LIBCALL UnZip(ArcWindow window, const char *command_line, char *output,
                                       uint32_t output_size) {
  (void)window;
  return frontend_run_command_line("zip", command_line, kShape, output, output_size);
}
