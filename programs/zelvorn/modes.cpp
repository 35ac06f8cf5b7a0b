// modes.cpp - Zelvorn's listing lines, its password answers and its choice for names that
// exist, as callbacks and fields of the options record.
#include "programs/zelvorn/modes.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "arclib/platform.h"
#include "programs/common/console.h"

namespace {

// Fills the mode-dependent fields and callbacks of an ArcExtractOptions record for one request,
// and prints listing lines and the closing note on skipped members. ModesPrepare has to follow
// ProgressPrepare, which zeroes the record and sets the display callbacks that are kept for
// extraction and dropped otherwise. The stored context is the Request itself: OnListed and
// OnPassword read the modes and the archive's name through it, and OnListed passes each member to
// PrintJson or PrintLine. A password file that yields no line is recorded in password_failed,
// while ModesNote reads its flag and count from the options.
const struct {
  char kind;
  const char *name;
} kKinds[] = {{'f', "file"}, {'d', "folder"}, {'l', "link"}, {'h', "hard link"}, {'o', "other"}};

// A kind outside the table reads as "other", just like 'o', so the JSON type is one of five words.
const char *KindName(char kind) {
  for (const auto &row : kKinds) {
    if (row.kind == kind) return row.name;
  }
  return "other";
}

void Number(char *out, size_t size, int64_t value) {
  if (value < 0) {
    snprintf(out, size, "-");
  } else {
    snprintf(out, size, "%lld", static_cast<long long>(value));
  }
}

// A JSON string of `text`: quotes, backslashes and control bytes escaped; the rest (UTF-8)
// as it is.
void PrintJsonString(const char *text) {
  char piece[8];
  PrintBytes("\"");
  for (const char *c = text; *c != '\0'; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      snprintf(piece, sizeof piece, "\\%c", byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      snprintf(piece, sizeof piece, "\\u%04x", byte);
    } else {
      piece[0] = static_cast<char>(byte);
      piece[1] = '\0';
    }
    PrintBytes(piece);
  }
  PrintBytes("\"");
}

void PrintJson(const Request &request, const ArcMemberInfo &member) {
  char number[32];
  PrintBytes("{\"archive\":");
  PrintJsonString(request.archive);
  PrintBytes(",\"name\":");
  PrintJsonString(member.name);
  PrintBytes(",\"type\":");
  PrintJsonString(KindName(member.kind));
  PrintBytes(",\"size\":");
  Number(number, sizeof number, member.size);
  // The "-" that Number writes for a negative size is no JSON value, so null takes its place.
  PrintBytes(member.size < 0 ? "null" : number);
  PrintBytes(",\"packed\":");
  Number(number, sizeof number, member.packed_size);
  PrintBytes(member.packed_size < 0 ? "null" : number);
  PrintBytes(",\"modified\":");
  const time_t seconds = static_cast<time_t>(member.modified);
  const struct tm *utc = member.has_time ? gmtime(&seconds) : nullptr;
  // The quotes belong to the strftime format, so that a missing or unconvertible time stays a bare
  // null.
  char when[32] = "null";
  if (utc != nullptr) strftime(when, sizeof when, "\"%Y-%m-%dT%H:%M:%SZ\"", utc);
  PrintBytes(when);
  PrintBytes(",\"method\":");
  PrintJsonString(member.method);
  PrintBytes(member.encrypted ? ",\"encrypted\":true}\n" : ",\"encrypted\":false}\n");
}

// SIZE PACKED DATE TIME METHOD NAME: the name last, so that it may hold blanks; "-" for
// what the archive does not tell; a folder's name ends in '/', a link's shows its kind.
void PrintLine(const ArcMemberInfo &member) {
  char size[24], packed[24], when[24] = "-                ";
  // Only plain files show sizes here; the -1 makes Number write "-" for other kinds, whereas
  // PrintJson gives whatever size is recorded.
  Number(size, sizeof size, member.kind == 'f' ? member.size : -1);
  Number(packed, sizeof packed, member.kind == 'f' ? member.packed_size : -1);
  const time_t seconds = static_cast<time_t>(member.modified);
  // Local time for the reader, unlike the UTC of PrintJson.
  const struct tm *local = member.has_time ? localtime(&seconds) : nullptr;
  if (local != nullptr) strftime(when, sizeof when, "%Y-%m-%d %H:%M", local);
  char line[128];
  snprintf(line, sizeof line, "%12s %12s %-16s %-12s ", size, packed, when,
           member.method[0] != '\0' ? member.method : "-");
  PrintBytes(line);
  // Printed apart from `line`, so the buffer's 128 bytes do not cut a long name.
  PrintName(member.name);
  if (member.kind == 'd') PrintBytes("/");
  if (member.kind == 'l' || member.kind == 'h')
    PrintBytes(member.kind == 'l' ? " (link)" : " (hard link)");
  if (member.encrypted) PrintBytes(" (encrypted)");
  PrintBytes("\n");
}

void OnListed(void *context, const ArcMemberInfo *member) {
  const Request &request = *static_cast<Request *>(context);
  if (request.modes->json) {
    PrintJson(request, *member);
  } else {
    PrintLine(*member);
  }
}

// The first line of the password file, without its line end.
int PasswordFromFile(Request &request, char *buffer, uint32_t size) {
  FILE *file = fopen(request.modes->password_file, "rb");
  // An empty file fails like one that cannot be opened, but an empty first line succeeds with an
  // empty password.
  if (file == nullptr || fgets(buffer, static_cast<int>(size), file) == nullptr) {
    if (file != nullptr) fclose(file);
    request.password_failed = true;
    return 0;
  }
  fclose(file);
  // Cuts at the first CR or LF, as "rb" may leave both: "abc\r\n" becomes "abc". Without either,
  // the index is that of the terminator and nothing changes.
  buffer[strcspn(buffer, "\r\n")] = '\0';
  return 1;
}

int OnPassword(void *context, char *buffer, uint32_t size) {
  Request &request = *static_cast<Request *>(context);
  if (request.modes->password_file != nullptr) return PasswordFromFile(request, buffer, size);
  if (request.progress.drawn != 0) PrintErrorText("\r\x1B[K");
  // Zero marks the progress line as gone, so the next OnProgress may redraw it without the 100 ms
  // wait.
  request.progress.drawn = 0;
  return ArcOsReadSecret(Say({"パスワード (", "Password for "}), request.archive,
                         Say({"): ", ": "}), buffer, size);
}

}  // namespace

void ModesPrepare(Request *request, ArcExtractOptions *options) {
  request->password_failed = false;
  options->context = request;  // the display's callbacks find their Progress at its start
  options->mode = request->modes->mode;
  options->existing = request->modes->existing;
  options->password = OnPassword;
  // Testing and listing drop the callbacks ProgressPrepare may have set, so even -v prints no
  // names through OnMember.
  if (request->modes->mode != ARC_MODE_EXTRACT) {
    options->member = nullptr;
    options->progress = nullptr;
  }
  if (request->modes->mode == ARC_MODE_LIST) {
    options->listed = OnListed;
    // JSON objects carry the archive's name themselves, and a heading would break the
    // one-object-per-line output. The heading comes before any member, so an empty archive still
    // gets one.
    if (request->modes->several && !request->modes->json) {
      PrintBytes(request->archive);
      PrintBytes(":\n");
    }
  }
}

void ModesNote(const Request &request, const ArcExtractOptions &options, bool quiet) {
  // The flag decides, not the count: with ARC_NOTE_SKIPPED clear nothing is printed, whatever
  // `skipped` holds.
  if (quiet || !(options.notes & ARC_NOTE_SKIPPED)) return;
  char count[24];
  snprintf(count, sizeof count, "%u", options.skipped);
  PrintErrorText("Zelvorn: ");
  PrintErrorBytes(request.archive);
  PrintErrorText(": ");
  PrintErrorText(count);
  PrintErrorText(Say({" 個のメンバーは同じ名前があるので、あったものを残しました\n",
                      " member(s) left out: their names exist, kept as they were\n"}));
}
