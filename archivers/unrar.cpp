// Unrar.dll: the Linux build of the library arclib loads by this file name. arclib opens the
// archive, asks once for the whole of it to be extracted, and closes it.
#include <new>
#include <string>

#include "arclib/archiver_abi.h"
#include "core/archiver.h"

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
    record->open_result = ARCHIVER_BAD_COMMAND_LINE;
    return nullptr;
  }
  try {
    int status = archiver_probe(archiver_format_named("rar"), record->archive);
    if (status != ARCHIVER_OK) {
      record->open_result = status;
      return nullptr;
    }
    void* handle = new RarHandle{record->archive};
    record->open_result = 0;
    return handle;
  } catch (...) {
    record->open_result = ARCHIVER_INTERNAL;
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
    return ARCHIVER_BAD_COMMAND_LINE;
  }
  rar->extracted = true;
  try {
    std::string folder = destination;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return archiver_extract(archiver_format_named("rar"), rar->archive.c_str(), folder.c_str(),
                            nullptr, 0);
  } catch (...) {
    return ARCHIVER_INTERNAL;
  }
}

ARCHIVERS_EXPORT int ARC_LIBCALL RARCloseArchive(void* handle) {
  delete static_cast<RarHandle*>(handle);
  return 0;
}

}  // extern "C"
