// tar32.dll: the Linux build of the library arclib loads by this file name.
#include "arclib/archiver_abi.h"
#include "core/archiver.h"

extern "C" ARCHIVERS_EXPORT int ARC_LIBCALL Tar(ArcWindow /*window*/, const char* command_line,
                                                char* output, uint32_t output_size) {
  static const char* const kShape[] = {"x", ARCHIVER_WORD_ARCHIVE, ARCHIVER_WORD_DESTINATION,
                                       nullptr};
  return archiver_run_command_line(archiver_format_named("tar"), command_line, kShape, output,
                                   output_size);
}
