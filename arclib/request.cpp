// request.cpp - ArcExtract: parse a request, choose the destination, run the back-end.
#include <stddef.h>
#include <string.h>

#include "arclib/internal.h"
#include "arclib/platform.h"

namespace {

struct OptionLetter {
  char letter;
  ArcOptions option;
};

const OptionLetter kOptionLetters[] = {
    {'c', ARC_OPT_CREATE_FOLDER},
    {'d', ARC_OPT_DESKTOP},
    {'a', ARC_OPT_SAME_FOLDER},
    {'o', ARC_OPT_OPEN_FOLDER},
};

ArcOptions OptionOf(char letter) {
  for (const OptionLetter &row : kOptionLetters) {
    if (row.letter == letter) return row.option;
  }
  return 0;
}

// The bytes that may stand before an option's hyphen; a byte an earlier option zeroed
// counts too, so that "-c-o" is two options. None of them can be a trail byte.
bool OpensOption(char byte) { return byte == ' ' || byte == '\t' || byte == '"' || byte == '\0'; }

bool ClosesOption(char byte) { return byte == ' ' || byte == '\t' || byte == '"' || byte == '-'; }

// Finds "-c", "-d", "-a" and "-o" standing as words of their own, anywhere in the
// request (inside quotes too), and zeroes both of their bytes.
ArcOptions ScanOptions(char *request, size_t length) {
  ArcOptions options = 0;
  for (size_t i = 0; i + 1 < length; ++i) {
    ArcOptions option = OptionOf(request[i + 1]);
    if (request[i] != '-' || option == 0) continue;
    if (i > 0 && !OpensOption(request[i - 1])) continue;
    if (i + 2 < length && !ClosesOption(request[i + 2])) continue;
    options |= option;
    request[i] = request[i + 1] = '\0';
  }
  return options;
}

bool IsBlank(char byte) { return byte == ' ' || byte == '\t'; }

// Moves the quoted text (all quoted parts, one after another) into `quoted` and zeroes
// it and the quotes in the request. A zero an option left inside the quotes ends the
// destination there, without the blanks that stood before the option.
void ScanQuotes(char *request, size_t length, char *quoted) {
  bool inside = false;
  bool ended = false;
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    if (request[i] == '"') {
      request[i] = '\0';
      inside = !inside;
    } else if (inside) {
      if (request[i] == '\0' && !ended) {
        ended = true;
        while (used > 0 && IsBlank(quoted[used - 1])) --used;
      }
      quoted[used++] = request[i];
      request[i] = '\0';
    }
  }
}

// The destination folder; the first rule that applies wins.
int ChooseDestination(ArcWindow window, ArcOptions options, const char *archive, const char *quoted,
                      char *destination) {
  const char separator[2] = {kArcOsSeparator, '\0'};
  if (options & ARC_OPT_DESKTOP) {
    return ArcOsDesktopFolder(window, destination) &&
           ArcAppend(destination, ARC_PATH_MAX, separator);
  }
  if (options & ARC_OPT_SAME_FOLDER) {
    return ArcDirectoryByRules(archive, &kArcOsPathRules, destination, ARC_PATH_MAX);
  }
  if (quoted[0] != '\0') {
    destination[0] = '\0';
    return ArcAppend(destination, ARC_PATH_MAX, quoted);
  }
  return ArcOsDefaultDestination(destination);
}

// The whole request; `extra` is a full-size options record or NULL.
int Extract(ArcWindow window, const char *request, ArcOutcome *outcome, ArcExtractOptions *extra) {
  ArcOutcome unasked = {ARC_STAGE_DONE, 0, nullptr, 0};
  if (outcome == nullptr) outcome = &unasked;
  outcome->stage = ARC_STAGE_DONE;
  outcome->result = 0;
  if (outcome->message != nullptr && outcome->message_size > 0) outcome->message[0] = '\0';
  size_t length = strnlen(request, ARC_PATH_MAX + 1);
  if (length > ARC_PATH_MAX) return ArcFail(outcome, ARC_STAGE_TOO_LONG);
  char archive[ARC_PATH_MAX + 1];
  char quoted[ARC_PATH_MAX + 1] = {0};
  memcpy(archive, request, length + 1);
  ArcOptions options = ScanOptions(archive, length);
  ScanQuotes(archive, length, quoted);

  // The blanks that stood before a quote or an option only separated it from the name.
  // Spaces only: Windows drops those at the end of a name anyway, a tab it keeps.
  size_t name_length = strlen(archive);
  if (name_length < length) {
    while (name_length > 0 && archive[name_length - 1] == ' ') archive[--name_length] = '\0';
  }
  if (!ArcOsFullPath(archive)) {
    ArcWarn(window, "対象のファイルが開けません");
    return ArcFail(outcome, ARC_STAGE_NOT_FOUND);
  }
  ArcFileDescription description;
  if (!ArcDescribeOpened(window, archive, &description))
    return ArcFail(outcome, ARC_STAGE_NOT_FOUND);
  ArcFormat format = description.format;
  if (format == ARC_FORMAT_NONE) return ArcFail(outcome, ARC_STAGE_NOT_RECOGNISED);
  ArcCheckedLibrary library;
  if (!ArcLoadCheckedLibrary(window, format, &library)) {
    return ArcFail(outcome, ARC_STAGE_LIBRARY_MISSING);
  }

  char destination[ARC_PATH_MAX];
  if (!ChooseDestination(window, options, archive, quoted, destination)) {
    ArcOsFreeLibrary(library.handle);
    return ArcFail(outcome, ARC_STAGE_DESTINATION);
  }
  int succeeded =
      ArcRunBackend(window, format, &library, archive, destination, options, outcome, extra);
  // Nothing stays loaded after a request.
  ArcOsFreeLibrary(library.handle);
  if (!succeeded) return 0;

  // Only a folder is opened: a quoted destination could name a program or a document.
  if ((options & ARC_OPT_OPEN_FOLDER) && ArcOsIsFolder(destination) &&
      !ArcOsOpenFolder(window, destination) && extra != nullptr) {
    extra->notes |= ARC_NOTE_NO_OPENER;
  }
  return 1;
}

}  // namespace

int ArcExtractExplained(ArcWindow window, const char *request, ArcOutcome *outcome) {
  return Extract(window, request, outcome, nullptr);
}

int ArcExtract(ArcWindow window, const char *request) {
  return ArcExtractExplained(window, request, nullptr);
}

int ArcExtractWithOptions(ArcWindow window, const char *request, ArcExtractOptions *options,
                          ArcOutcome *outcome) {
  if (options == nullptr) return Extract(window, request, outcome, nullptr);
  // The library works on a full-size copy: fields an older caller's record lacks are
  // zero, and only what the caller's record holds is written back.
  ArcExtractOptions full;
  memset(&full, 0, sizeof full);
  size_t size = options->size < sizeof full ? options->size : sizeof full;
  memcpy(&full, options, size);
  full.size = sizeof full;
  full.notes = 0;
  full.skipped = 0;
  int succeeded = Extract(window, request, outcome, &full);
  if (size >= offsetof(ArcExtractOptions, notes) + sizeof full.notes) options->notes = full.notes;
  if (size >= offsetof(ArcExtractOptions, skipped) + sizeof full.skipped) {
    options->skipped = full.skipped;
  }
  return succeeded;
}
