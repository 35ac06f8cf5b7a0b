// The C face of today's C++ core for the decoder; nothing throws past this file.
#include "decoder/core_bridge.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/extract.h"
#include "core/formats.h"

namespace {

struct NamedFormat {
  const char* name;
  const archivers::Format* format;
};

// A format is known to the four functions below only through its row here.
const NamedFormat kFormats[] = {{"lzh", &archivers::kLzhFormat},
                                {"zip", &archivers::kZipFormat},
                                {"cab", &archivers::kCabFormat},
                                {"rar", &archivers::kRarFormat},
                                {"tar", &archivers::kTarFormat}};

// The match is exact and case-sensitive, so "ZIP" gives nullptr.
const archivers::Format* FormatNamed(const char* name) {
  for (const NamedFormat& row : kFormats) {
    if (std::strcmp(row.name, name) == 0) return row.format;
  }
  return nullptr;
}

// stat follows symbolic links, so a link to a regular file counts; a missing path gives false.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

extern "C" int decoder_format_known(const char* format_name) {
  return FormatNamed(format_name) != nullptr;
}

extern "C" int decoder_core_extract(const char* format_name, const char* archive,
                                    const char* destination, char* message, uint32_t message_size) {
  // A C++ exception must not unwind into the C caller, so whatever the core throws becomes
  // kInternal. The format name must be one decoder_format_known accepts: a null dereference is no
  // exception and would not be caught here.
  try {
    return archivers::ExtractArchive(*FormatNamed(format_name), archive, destination, message,
                                     message_size);
  } catch (...) {
    return archivers::kInternal;
  }
}

extern "C" int decoder_core_probe(const char* format_name, const char* archive) {
  try {
    return archivers::ProbeArchive(*FormatNamed(format_name), archive);
  } catch (...) {
    return archivers::kInternal;
  }
}

extern "C" void decoder_core_volumes(const char* format_name, const char* archive,
                                     void (*visit)(const char* path, void* context),
                                     void* context) {
  constexpr size_t kMaxVolumes = 10000;
  try {
    if (!FormatNamed(format_name)->volume_sets || !archivers::IsFirstRarVolume(archive)) return;
    // Starts at 1 because the archive itself counts as a volume although it is not visited: at
    // most 9999 calls follow.
    size_t count = 1;
    // Ends at the first gap: with the third volume absent, a fourth one on disk is not visited.
    for (std::string next = archivers::NextRarVolume(archive);
         !next.empty() && count < kMaxVolumes && IsRegularFile(next);
         next = archivers::NextRarVolume(next), ++count) {
      // The pointer holds only during the call, since the next step reassigns the string; a
      // visitor that keeps the path must copy it.
      visit(next.c_str(), context);
    }
  } catch (...) {
    // Without its volumes the set is read as far as it goes; the core reports the rest.
  }
}
