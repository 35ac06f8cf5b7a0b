// check.cpp - ArcCheckLibraries: which archiver libraries can be loaded.
#include "arclib/internal.h"
#include "arclib/platform.h"

namespace {

struct LibraryRow {
  ArcFormat format;
  const char *libraries[2];  // the second is tried when the first does not load
  const char *warning;       // nullptr: missing silently
};

// Rows are probed in this order, which is the order of their warnings.
const LibraryRow kLibraryRows[] = {
    {ARC_FORMAT_CHROMAKEY, {"chromakey.dll", nullptr}, nullptr},
    {ARC_FORMAT_LZH, {"unlha32.dll", nullptr}, "unlha32.dllが開けません"},
    {ARC_FORMAT_ZIP, {"unzip32.dll", nullptr}, "unzip32.dllが開けません"},
    {ARC_FORMAT_CAB, {"cab32.dll", nullptr}, "cab32.dllが開けません"},
    {ARC_FORMAT_GCA, {"UnGCA32.dll", nullptr}, "UnGCA32.dllが開けません"},
    {ARC_FORMAT_ISH, {"Ish32.dll", nullptr}, "Ish32.dllが開けません"},
    {ARC_FORMAT_ACE, {"UnAceV2.dll", nullptr}, "UnAceV2.dllが開けません"},
    {ARC_FORMAT_RAR, {"Unrar32.dll", "Unrar.dll"}, "Unrar.dllが開けません"},
    {ARC_FORMAT_YZ1, {"Yz1.dll", nullptr}, "Yz1.dllが開けません"},
    {ARC_FORMAT_TAR, {"tar32.dll", nullptr}, "tar32.dllが開けません"},
};

bool CanLoad(const LibraryRow &row) {
  for (const char *name : row.libraries) {
    if (name == nullptr) break;
    if (ArcOsLibrary library = ArcOsLoadLibrary(name)) {
      ArcOsFreeLibrary(library);
      return true;
    }
  }
  return false;
}

}  // namespace

ArcFormat ArcCheckLibraries(ArcWindow window, ArcFormat format, int mode) {
  ArcFormat found = ARC_FORMAT_NONE;
  for (const LibraryRow &row : kLibraryRows) {
    bool probed = mode == ARC_CHECK_ALL || (mode == ARC_CHECK_ONE && format == row.format);
    if (!probed) continue;
    if (CanLoad(row)) {
      found |= row.format;
    } else if (row.warning != nullptr) {
      ArcWarn(window, row.warning);
    }
  }
  return found;
}
