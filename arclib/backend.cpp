// backend.cpp - one row per format: how to call its loaded archiver library.
#include <string.h>

#include "arclib/archiver_abi.h"
#include "arclib/internal.h"
#include "arclib/platform.h"

static_assert(sizeof(void *) != 4 || sizeof(ArcAceExtractRecord) == 156,
              "the ACE extract record is 156 bytes on 32-bit targets");
static_assert(sizeof(void *) != 4 || sizeof(ArcRarOpenRecord) == 28,
              "the RAR open record is 28 bytes on 32-bit targets");

namespace {

enum class CallKind { kCommandLine, kShortCommandLine, kAceRecord, kChromakey, kRar };

// A command line is before + archive + between + destination + after.
struct CommandShape {
  const char *before;
  const char *between;
  const char *after;
};

struct ArcBackend {
  ArcFormat format;
  const char *entry;
  CallKind kind;
  CommandShape command;
  const char *warning;  // when the entry point is missing
};

const ArcBackend kBackends[] = {
    {ARC_FORMAT_CHROMAKEY,
     "_ExtractChromakey@16",
     CallKind::kChromakey,
     {},
     "未対応のVerです。(chromakey.dll)"},
    {ARC_FORMAT_LZH,
     "Unlha",
     CallKind::kCommandLine,
     {"e \"", "\" -x1m1 \"", "\""},
     "未対応のVerです。(unlha32.dll)"},
    {ARC_FORMAT_ZIP,
     "UnZip",
     CallKind::kCommandLine,
     {"-x  \"", "\" \"", "\""},
     "未対応のVerです。(unzip32.dll)"},
    {ARC_FORMAT_CAB,
     "Cab",
     CallKind::kCommandLine,
     {"-x \"", "\" \"", "\""},
     "未対応のVerです。(cab32.dll)"},
    {ARC_FORMAT_GCA,
     "UnGCA",
     CallKind::kCommandLine,
     {"e \"", "\" -sx1 -xx1 \"", "\""},
     "未対応のVerです。(UnGCA32.dll)"},
    {ARC_FORMAT_ISH,
     "Ish",
     CallKind::kShortCommandLine,
     {"a ", " /f=", ""},
     "未対応のVerです。(Ish32.dll)"},
    // Unrar.dll stands in when Unrar32.dll does not load; see RunRar.
    {ARC_FORMAT_RAR,
     "Unrar",
     CallKind::kRar,
     {"-x \"", "\" \"", "\""},
     "未対応のVerです。(unrar32.dll)"},
    {ARC_FORMAT_ACE, "ACEExtract", CallKind::kAceRecord, {}, "未対応のVerです。(UnAceV2.Dll)"},
    {ARC_FORMAT_YZ1,
     "Yz1",
     CallKind::kCommandLine,
     {"x \"", "\" \"", "\""},
     "未対応のVerです。(Yz1.dll)"},
    {ARC_FORMAT_TAR,
     "Tar",
     CallKind::kCommandLine,
     {"x \"", "\" \"", "\""},
     "未対応のVerです。(tar32.dll)"},
};

// The archiver libraries of this family report errors from this value upwards.
bool IsArchiverError(int result) { return static_cast<uint32_t>(result) >= ARC_ARCHIVER_ERROR; }

int BuildCommandLine(const CommandShape &shape, const char *archive, const char *destination,
                     char *line) {
  line[0] = '\0';
  return ArcAppend(line, ARC_PATH_MAX, shape.before) && ArcAppend(line, ARC_PATH_MAX, archive) &&
         ArcAppend(line, ARC_PATH_MAX, shape.between) &&
         ArcAppend(line, ARC_PATH_MAX, destination) && ArcAppend(line, ARC_PATH_MAX, shape.after);
}

// The destination as the request sees it: with the per-archive folder when asked for.
// Composed in `out` first, so that a destination that would not fit changes nothing.
int PlanDestination(const char *archive, const char *destination, ArcOptions options, char *out) {
  out[0] = '\0';
  if (!ArcAppend(out, ARC_PATH_MAX, destination)) return 0;
  if (!(options & ARC_OPT_CREATE_FOLDER)) return 1;
  char stem[ARC_PATH_MAX];
  if (!ArcGetStem(archive, stem, sizeof stem)) stem[0] = '\0';
  // The folder goes inside the destination, also when it was written without a
  // trailing separator.
  const char separator[2] = {kArcOsSeparator, '\0'};
  size_t length = strlen(out);
  bool ends_in_separator = length > 0 && ArcSjisFindLast(out, kArcSeparators) == int(length - 1);
  return (ends_in_separator || ArcAppend(out, ARC_PATH_MAX, separator)) &&
         ArcAppend(out, ARC_PATH_MAX, stem) && ArcAppend(out, ARC_PATH_MAX, separator);
}

// Takes the planned destination over and creates the per-archive folder when asked for.
void CommitDestination(const char *planned, char *destination, ArcOptions options) {
  memcpy(destination, planned, strlen(planned) + 1);
  if (options & ARC_OPT_CREATE_FOLDER) ArcOsMakeFolder(destination);
}

bool HasBlank(const char *text) { return strchr(text, ' ') != nullptr; }

int CallLoaded(ArcWindow window, const ArcBackend &row, void *entry, char *archive,
               char *destination, ArcOptions options) {
  char planned[ARC_PATH_MAX];
  char line[ARC_PATH_MAX];
  if (!PlanDestination(archive, destination, options, planned)) return 0;
  switch (row.kind) {
    case CallKind::kCommandLine: {
      if (!BuildCommandLine(row.command, archive, planned, line)) return 0;
      CommitDestination(planned, destination, options);
      int result = reinterpret_cast<ArcCommandEntry>(entry)(window, line, nullptr, 0);
      return !IsArchiverError(result);
    }
    case CallKind::kShortCommandLine: {
      // A short form is never longer than its path, so a line that fits with the long
      // forms fits with the short ones.
      char short_archive[ARC_PATH_MAX];
      if (!BuildCommandLine(row.command, archive, planned, line)) return 0;
      if (!ArcOsShortPath(archive, short_archive, sizeof short_archive)) return 0;
      if (HasBlank(short_archive)) return 0;
      CommitDestination(planned, destination, options);
      char short_destination[ARC_PATH_MAX];
      if (!ArcOsShortPath(destination, short_destination, sizeof short_destination)) return 0;
      // Unquoted, a blank would split the path in two.
      if (HasBlank(short_destination)) return 0;
      memcpy(archive, short_archive, strlen(short_archive) + 1);
      if (!BuildCommandLine(row.command, archive, short_destination, line)) return 0;
      int result = reinterpret_cast<ArcIshEntry>(entry)(window, line);
      return !IsArchiverError(result);
    }
    case CallKind::kAceRecord: {
      CommitDestination(planned, destination, options);
      ArcAceExtractRecord record;
      memset(&record, 0, sizeof record);
      record.source_folder = "";
      record.file_list = "";
      record.exclude_list = "";
      record.destination = destination;
      record.password = "";
      return reinterpret_cast<ArcAceEntry>(entry)(archive, &record) == 0;
    }
    case CallKind::kChromakey:
      CommitDestination(planned, destination, options);
      return reinterpret_cast<ArcChromakeyEntry>(entry)(window, archive, destination, 1) != 0;
    case CallKind::kRar:
      break;
  }
  return 0;
}

// A library whose entry point is found and called.
int RunLoaded(ArcWindow window, const ArcBackend &row, ArcOsLibrary library, char *archive,
              char *destination, ArcOptions options) {
  void *entry = ArcOsFindEntry(library, row.entry);
  if (entry == nullptr) {
    ArcWarn(window, row.warning);
    return 0;
  }
  return CallLoaded(window, row, entry, archive, destination, options);
}

// Through the second RAR library: open, extract everything in one call, close.
int RunRarOpenProcessClose(ArcWindow window, ArcOsLibrary library, const char *archive,
                           char *destination) {
  auto open = reinterpret_cast<ArcRarOpenEntry>(ArcOsFindEntry(library, "RAROpenArchive"));
  auto process = reinterpret_cast<ArcRarProcessEntry>(ArcOsFindEntry(library, "RARProcessFile"));
  auto close = reinterpret_cast<ArcRarCloseEntry>(ArcOsFindEntry(library, "RARCloseArchive"));
  if (open == nullptr || process == nullptr || close == nullptr) return 0;
  ArcRarOpenRecord record;
  memset(&record, 0, sizeof record);
  record.archive = archive;
  record.open_mode = ARC_RAR_OPEN_EXTRACT;
  void *handle = open(&record);
  // A library that reports success without a handle has not opened anything either.
  if (record.open_result != 0 || handle == nullptr) {
    ArcWarn(window, "ハンドルが取得できません。(Unrar.dll)");
    if (handle != nullptr) close(handle);
    return 0;
  }
  int result = process(handle, ARC_RAR_EXTRACT, destination, nullptr);
  close(handle);
  return result == 0;
}

// The per-archive folder comes first here, before either library's entry is looked up.
int RunRar(ArcWindow window, const ArcBackend &row, const ArcCheckedLibrary &library, char *archive,
           char *destination, ArcOptions options) {
  char planned[ARC_PATH_MAX];
  char line[ARC_PATH_MAX];
  if (!PlanDestination(archive, destination, options, planned)) return 0;
  if (!BuildCommandLine(row.command, archive, planned, line)) return 0;
  CommitDestination(planned, destination, options);

  if (library.second) return RunRarOpenProcessClose(window, library.handle, archive, destination);
  auto entry = reinterpret_cast<ArcCommandEntry>(ArcOsFindEntry(library.handle, row.entry));
  if (entry == nullptr) {
    ArcWarn(window, row.warning);
    return 0;
  }
  return !IsArchiverError(entry(window, line, nullptr, 0));
}

}  // namespace

int ArcRunBackend(ArcWindow window, ArcFormat format, const ArcCheckedLibrary *library,
                  char *archive, char *destination, ArcOptions options) {
  for (const ArcBackend &row : kBackends) {
    if (row.format != format) continue;
    if (row.kind == CallKind::kRar) {
      return RunRar(window, row, *library, archive, destination, options);
    }
    return RunLoaded(window, row, library->handle, archive, destination, options);
  }
  return 0;
}
