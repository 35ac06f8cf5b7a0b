// Unrar.dll: the Linux build of the library arclib loads by this file name. arclib opens the
// archive, asks once for the whole of it to be extracted, and closes it.
#include <new>
#include <string>

#include "arclib/archiver_abi.h"
#include "core/formats.h"

namespace {

struct RarHandle {
  std::string archive;
  bool extracted = false;
};

}  // namespace

extern "C" {

// The archive is opened and its first header read here, so a file that is no readable RAR is
// refused now; extraction reopens it.
ARCHIVERS_EXPORT void* ARC_LIBCALL RAROpenArchive(ArcRarOpenRecord* record) {
  if (record == nullptr) return nullptr;
  record->comment_length = 0;
  record->comment_state = 0;
  if (record->archive == nullptr || record->open_mode != ARC_RAR_OPEN_EXTRACT) {
    record->open_result = archivers::kBadCommandLine;
    return nullptr;
  }
  try {
    int status = archivers::ProbeArchive(archivers::kRarFormat, record->archive);
    if (status != archivers::kOk) {
      record->open_result = status;
      return nullptr;
    }
    void* handle = new RarHandle{record->archive};
    record->open_result = 0;
    return handle;
  } catch (...) {
    record->open_result = archivers::kInternal;
    return nullptr;
  }
}

// Only one request is served: extract everything (operation 2) into `destination`, named by
// the archive (`name` NULL).
ARCHIVERS_EXPORT int ARC_LIBCALL RARProcessFile(void* handle, int operation, char* destination,
                                                char* name) {
  auto* rar = static_cast<RarHandle*>(handle);
  if (rar == nullptr || rar->extracted || operation != ARC_RAR_EXTRACT || destination == nullptr ||
      destination[0] == '\0' || name != nullptr) {
    return archivers::kBadCommandLine;
  }
  rar->extracted = true;
  try {
    std::string folder = destination;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return archivers::ExtractArchive(archivers::kRarFormat, rar->archive.c_str(), folder.c_str(),
                                     nullptr, 0);
  } catch (...) {
    return archivers::kInternal;
  }
}

ARCHIVERS_EXPORT int ARC_LIBCALL RARCloseArchive(void* handle) {
  delete static_cast<RarHandle*>(handle);
  return 0;
}

}  // extern "C"
