// backend.cpp - one row per format: how to call its loaded archiver library.
#include <stdio.h>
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

// A folder name made of dots and blanks only ("." and "..", and on Windows the forms it
// reads as those, such as ".. "): a per-archive folder so named would be the destination
// itself or its parent. The empty name adds nothing and stays allowed.
bool NamesSelfOrParent(const char *stem) {
  return stem[0] != '\0' && stem[strspn(stem, ". ")] == '\0';
}

// The destination as the request sees it: with the per-archive folder when asked for.
// Composed in `out` first, so that a destination that would not fit changes nothing.
int PlanDestination(const char *archive, const char *destination, ArcOptions options, char *out) {
  out[0] = '\0';
  if (!ArcAppend(out, ARC_PATH_MAX, destination)) return 0;
  if (!(options & ARC_OPT_CREATE_FOLDER)) return 1;
  char stem[ARC_PATH_MAX];
  if (!ArcStemByRules(archive, &kArcOsPathRules, stem, sizeof stem)) stem[0] = '\0';
  if (NamesSelfOrParent(stem)) return 0;
  // The folder goes inside the destination, also when it was written without a
  // trailing separator.
  const char separator[2] = {kArcOsSeparator, '\0'};
  size_t length = strlen(out);
  bool ends_in_separator =
      length > 0 && ArcSjisFindLast(out, kArcOsPathRules.separators) == int(length - 1);
  return (ends_in_separator || ArcAppend(out, ARC_PATH_MAX, separator)) &&
         ArcAppend(out, ARC_PATH_MAX, stem) && ArcAppend(out, ARC_PATH_MAX, separator);
}

// Takes the planned destination over and creates the per-archive folder when asked for.
// 0 when a link or a file stands where that folder goes (an earlier archive may have
// planted one): the archiver would write through it.
int CommitDestination(const char *planned, char *destination, ArcOptions options,
                      const ArcExtractOptions *extra = nullptr) {
  memcpy(destination, planned, strlen(planned) + 1);
  if (!(options & ARC_OPT_CREATE_FOLDER)) return 1;
  // Listing and testing write nothing: no folder either.
  if (extra != nullptr && extra->mode != ARC_MODE_EXTRACT) return 1;
  ArcOsMakeFolder(destination);
  return ArcOsIsPlainFolderOrAbsent(destination);
}

bool HasBlank(const char *text) { return strchr(text, ' ') != nullptr; }

// Records the library's own result; 1 when `succeeded`.
int Finish(ArcOutcome *outcome, int result, bool succeeded) {
  outcome->result = result;
  return succeeded ? 1 : ArcFail(outcome, ARC_STAGE_LIBRARY_FAILED);
}

// The extension entry point beside `entry_name`, when options were given and the library
// has one.
void *FindOptionsEntry(ArcOsLibrary library, const char *entry_name, ArcExtractOptions *extra) {
  if (extra == nullptr) return nullptr;
  char name[64] = "";
  if (!ArcAppend(name, sizeof name, entry_name) ||
      !ArcAppend(name, sizeof name, ARC_OPTIONS_ENTRY_SUFFIX)) {
    return nullptr;
  }
  return ArcOsFindEntry(library, name);
}

// The command-line entries get the caller's message buffer, or none as before; with an
// extension entry point, the options too.
int CallCommand(void *entry, void *options_entry, ArcWindow window, const char *line,
                ArcOutcome *outcome, ArcExtractOptions *extra) {
  int result = options_entry != nullptr
                   ? reinterpret_cast<ArcCommandWithOptionsEntry>(options_entry)(
                         window, line, outcome->message, outcome->message_size, extra)
                   : reinterpret_cast<ArcCommandEntry>(entry)(window, line, outcome->message,
                                                              outcome->message_size);
  if (outcome->message != nullptr && outcome->message_size > 0) {
    outcome->message[outcome->message_size - 1] = '\0';
  }
  return Finish(outcome, result, !IsArchiverError(result));
}

int CallLoaded(ArcWindow window, const ArcBackend &row, void *entry, void *options_entry,
               char *archive, char *destination, ArcOptions options, ArcOutcome *outcome,
               ArcExtractOptions *extra) {
  char planned[ARC_PATH_MAX];
  char line[ARC_PATH_MAX];
  if (!PlanDestination(archive, destination, options, planned)) {
    return ArcFail(outcome, ARC_STAGE_DESTINATION);
  }
  switch (row.kind) {
    case CallKind::kCommandLine: {
      if (!BuildCommandLine(row.command, archive, planned, line)) {
        return ArcFail(outcome, ARC_STAGE_TOO_LONG);
      }
      if (!CommitDestination(planned, destination, options, extra)) {
        return ArcFail(outcome, ARC_STAGE_DESTINATION);
      }
      return CallCommand(entry, options_entry, window, line, outcome, extra);
    }
    case CallKind::kShortCommandLine: {
      // A short form is never longer than its path, so a line that fits with the long
      // forms fits with the short ones.
      char short_archive[ARC_PATH_MAX];
      if (!BuildCommandLine(row.command, archive, planned, line)) {
        return ArcFail(outcome, ARC_STAGE_TOO_LONG);
      }
      if (!ArcOsShortPath(archive, short_archive, sizeof short_archive)) {
        return ArcFail(outcome, ARC_STAGE_TOO_LONG);
      }
      if (HasBlank(short_archive)) return ArcFail(outcome, ARC_STAGE_NOT_FOUND);
      if (!CommitDestination(planned, destination, options)) {
        return ArcFail(outcome, ARC_STAGE_DESTINATION);
      }
      char short_destination[ARC_PATH_MAX];
      // Unquoted, a blank would split the path in two.
      if (!ArcOsShortPath(destination, short_destination, sizeof short_destination) ||
          HasBlank(short_destination)) {
        return ArcFail(outcome, ARC_STAGE_DESTINATION);
      }
      memcpy(archive, short_archive, strlen(short_archive) + 1);
      if (!BuildCommandLine(row.command, archive, short_destination, line)) {
        return ArcFail(outcome, ARC_STAGE_TOO_LONG);
      }
      int result = reinterpret_cast<ArcIshEntry>(entry)(window, line);
      return Finish(outcome, result, !IsArchiverError(result));
    }
    case CallKind::kAceRecord: {
      if (!CommitDestination(planned, destination, options)) {
        return ArcFail(outcome, ARC_STAGE_DESTINATION);
      }
      ArcAceExtractRecord record;
      memset(&record, 0, sizeof record);
      record.source_folder = "";
      record.file_list = "";
      record.exclude_list = "";
      record.destination = destination;
      record.password = "";
      int result = reinterpret_cast<ArcAceEntry>(entry)(archive, &record);
      return Finish(outcome, result, result == 0);
    }
    case CallKind::kChromakey: {
      if (!CommitDestination(planned, destination, options)) {
        return ArcFail(outcome, ARC_STAGE_DESTINATION);
      }
      int result = reinterpret_cast<ArcChromakeyEntry>(entry)(window, archive, destination, 1);
      return Finish(outcome, result, result != 0);
    }
    case CallKind::kRar:
      break;
  }
  return ArcFail(outcome, ARC_STAGE_LIBRARY_MISSING);
}

// A library whose entry point is found and called.
int RunLoaded(ArcWindow window, const ArcBackend &row, ArcOsLibrary library, char *archive,
              char *destination, ArcOptions options, ArcOutcome *outcome,
              ArcExtractOptions *extra) {
  void *entry = ArcOsFindEntry(library, row.entry);
  if (entry == nullptr) {
    ArcWarn(window, row.warning);
    return ArcFail(outcome, ARC_STAGE_LIBRARY_MISSING);
  }
  void *options_entry =
      row.kind == CallKind::kCommandLine ? FindOptionsEntry(library, row.entry, extra) : nullptr;
  return CallLoaded(window, row, entry, options_entry, archive, destination, options, outcome,
                    extra);
}

// Through the second RAR library: open, extract everything in one call, close.
int RunRarOpenProcessClose(ArcWindow window, ArcOsLibrary library, const char *archive,
                           char *destination, ArcOutcome *outcome) {
  auto open = reinterpret_cast<ArcRarOpenEntry>(ArcOsFindEntry(library, "RAROpenArchive"));
  auto process = reinterpret_cast<ArcRarProcessEntry>(ArcOsFindEntry(library, "RARProcessFile"));
  auto close = reinterpret_cast<ArcRarCloseEntry>(ArcOsFindEntry(library, "RARCloseArchive"));
  if (open == nullptr || process == nullptr || close == nullptr) {
    return ArcFail(outcome, ARC_STAGE_LIBRARY_MISSING);
  }
  ArcRarOpenRecord record;
  memset(&record, 0, sizeof record);
  record.archive = archive;
  record.open_mode = ARC_RAR_OPEN_EXTRACT;
  void *handle = open(&record);
  // A library that reports success without a handle has not opened anything either.
  if (record.open_result != 0 || handle == nullptr) {
    ArcWarn(window, "ハンドルが取得できません。(Unrar.dll)");
    if (handle != nullptr) close(handle);
    return Finish(outcome, static_cast<int>(record.open_result), false);
  }
  int result = process(handle, ARC_RAR_EXTRACT, destination, nullptr);
  close(handle);
  return Finish(outcome, result, result == 0);
}

// The per-archive folder comes first here, before either library's entry is looked up.
int RunRar(ArcWindow window, const ArcBackend &row, const ArcCheckedLibrary &library, char *archive,
           char *destination, ArcOptions options, ArcOutcome *outcome, ArcExtractOptions *extra) {
  char planned[ARC_PATH_MAX];
  char line[ARC_PATH_MAX];
  if (!PlanDestination(archive, destination, options, planned)) {
    return ArcFail(outcome, ARC_STAGE_DESTINATION);
  }
  if (!BuildCommandLine(row.command, archive, planned, line)) {
    return ArcFail(outcome, ARC_STAGE_TOO_LONG);
  }
  if (!CommitDestination(planned, destination, options, extra)) {
    return ArcFail(outcome, ARC_STAGE_DESTINATION);
  }

  if (library.second) {
    return RunRarOpenProcessClose(window, library.handle, archive, destination, outcome);
  }
  void *entry = ArcOsFindEntry(library.handle, row.entry);
  if (entry == nullptr) {
    ArcWarn(window, row.warning);
    return ArcFail(outcome, ARC_STAGE_LIBRARY_MISSING);
  }
  return CallCommand(entry, FindOptionsEntry(library.handle, row.entry, extra), window, line,
                     outcome, extra);
}

// Listing and testing need the extension entry point; a library without it is not called,
// since its plain call would extract.
bool ServesMode(const ArcBackend &row, const ArcCheckedLibrary &library, ArcExtractOptions *extra) {
  if (extra == nullptr || extra->mode == ARC_MODE_EXTRACT) return true;
  const bool command_line =
      row.kind == CallKind::kCommandLine || (row.kind == CallKind::kRar && !library.second);
  return command_line && FindOptionsEntry(library.handle, row.entry, extra) != nullptr;
}

int NotSupported(ArcOutcome *outcome, const ArcExtractOptions *extra) {
  outcome->result = 0x8003;
  if (outcome->message != nullptr && outcome->message_size > 0) {
    snprintf(outcome->message, outcome->message_size, "%s is not supported by this library",
             extra->mode == ARC_MODE_LIST ? "listing" : "testing");
  }
  return ArcFail(outcome, ARC_STAGE_LIBRARY_FAILED);
}

}  // namespace

int ArcRunBackend(ArcWindow window, ArcFormat format, const ArcCheckedLibrary *library,
                  char *archive, char *destination, ArcOptions options, ArcOutcome *outcome,
                  ArcExtractOptions *extra) {
  for (const ArcBackend &row : kBackends) {
    if (row.format != format) continue;
    if (!ServesMode(row, *library, extra)) return NotSupported(outcome, extra);
    // The archiver library decides, on what it unpacked, whether -c needs its folder.
    if (extra != nullptr) {
      extra->one_folder = kArcOsOneFolderPerArchive && (options & ARC_OPT_CREATE_FOLDER) != 0;
    }
    if (row.kind == CallKind::kRar) {
      return RunRar(window, row, *library, archive, destination, options, outcome, extra);
    }
    return RunLoaded(window, row, library->handle, archive, destination, options, outcome, extra);
  }
  return ArcFail(outcome, ARC_STAGE_LIBRARY_MISSING);
}
