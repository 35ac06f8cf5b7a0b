// Unrar32.dll: the Linux build of the library arclib loads by this file name.
#include "arclib/archiver_abi.h"
#include "core/formats.h"

extern "C" ARCHIVERS_EXPORT int ARC_LIBCALL Unrar(ArcWindow /*window*/, const char* command_line,
                                                  char* output, uint32_t output_size) {
  return archivers::RunCommandLine(archivers::kRarFormat, command_line,
                                   {"-x", archivers::kArchiveWord, archivers::kDestinationWord},
                                   output, output_size);
}
