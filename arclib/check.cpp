// check.cpp - ArcCheckLibraries: which archiver libraries can be loaded; and the same check
// for one request, whose loaded library the call then uses.
#include "arclib/archiver_abi.h"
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

// Loads the first of the row's libraries that loads; *second tells which one it was.
ArcOsLibrary LoadRow(const LibraryRow &row, int *second) {
  for (int i = 0; i < 2 && row.libraries[i] != nullptr; ++i) {
    if (ArcOsLibrary library = ArcOsLoadLibrary(row.libraries[i])) {
      *second = i;
      return library;
    }
  }
  return nullptr;
}

const LibraryRow *RowOf(ArcFormat format) {
  for (const LibraryRow &row : kLibraryRows) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

}  // namespace

ArcFormat ArcCheckLibraries(ArcWindow window, ArcFormat format, int mode) {
  ArcFormat found = ARC_FORMAT_NONE;
  for (const LibraryRow &row : kLibraryRows) {
    bool probed = mode == ARC_CHECK_ALL || (mode == ARC_CHECK_ONE && format == row.format);
    if (!probed) continue;
    int second = 0;
    if (ArcOsLibrary library = LoadRow(row, &second)) {
      ArcOsFreeLibrary(library);
      found |= row.format;
    } else if (row.warning != nullptr) {
      ArcWarn(window, row.warning);
    }
  }
  return found;
}

int ArcCheckReady(ArcFormat format, char *message, uint32_t size) {
  if (message != nullptr && size > 0) message[0] = '\0';
  const LibraryRow *row = RowOf(format);
  int second = 0;
  ArcOsLibrary library = row != nullptr ? LoadRow(*row, &second) : nullptr;
  if (library == nullptr) {
    if (message != nullptr && row != nullptr) ArcAppend(message, size, row->libraries[0]);
    return 0;
  }
  auto ready = reinterpret_cast<ArcReadyEntry>(ArcOsFindEntry(library, ARC_READY_ENTRY));
  int answer = ready != nullptr ? ready(message, size) : 1;
  if (message != nullptr && size > 0) message[size - 1] = '\0';
  ArcOsFreeLibrary(library);
  return answer != 0;
}

int ArcLoadCheckedLibrary(ArcWindow window, ArcFormat format, ArcCheckedLibrary *checked) {
  const LibraryRow *row = RowOf(format);
  checked->handle = row != nullptr ? LoadRow(*row, &checked->second) : nullptr;
  if (checked->handle != nullptr) return 1;
  if (row != nullptr && row->warning != nullptr) ArcWarn(window, row->warning);
  return 0;
}
