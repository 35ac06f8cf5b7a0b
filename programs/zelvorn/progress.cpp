// progress.cpp - Zelvorn's progress line and member list.
#include "programs/zelvorn/progress.h"

#include <stdio.h>
#include <string.h>

#include "arclib/platform.h"
#include "programs/common/console.h"

namespace {

// The line appears once a request has run this long, and is redrawn at most this often.
const uint64_t kQuietMs = 1000;
const uint64_t kRedrawMs = 100;

// `bytes` as a short size: "812 KiB", "12.3 MiB".
void FormatSize(uint64_t bytes, char *out, size_t size) {
  const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  snprintf(out, size, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
}

void Draw(Progress *progress, uint64_t now) {
  char done[32];
  char line[256];
  FormatSize(progress->done, done, sizeof done);
  if (progress->total > 0) {
    char total[32];
    FormatSize(progress->total, total, sizeof total);
    snprintf(line, sizeof line, ": %s of %s (%u%%)  ", done, total,
             static_cast<unsigned>(progress->done * 100 / progress->total));
  } else {
    snprintf(line, sizeof line, ": %s  ", done);
  }
  PrintErrorText("\r");
  PrintErrorBytes(progress->archive);
  PrintErrorText(line);
  PrintErrorBytes(progress->member);
  // The rest of an earlier, longer line is cleared.
  PrintErrorText("\x1B[K");
  progress->drawn = now;
}

void OnProgress(void *context, uint64_t done, uint64_t total) {
  Progress *progress = static_cast<Progress *>(context);
  progress->done = done;
  progress->total = total;
  if (!progress->show_line) return;
  uint64_t now = ArcOsMilliseconds();
  if (now - progress->started < kQuietMs) return;
  if (progress->drawn != 0 && now - progress->drawn < kRedrawMs) return;
  Draw(progress, now);
}

void OnMember(void *context, const char *name) {
  Progress *progress = static_cast<Progress *>(context);
  // Cut at the start of a character, so that the line never ends in half of one.
  size_t length = strlen(name);
  if (length >= sizeof progress->member) {
    length = sizeof progress->member - 1;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  for (size_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    progress->member[i] = byte < 0x20 || byte == 0x7F ? '?' : name[i];
  }
  progress->member[length] = '\0';
  if (progress->list_members) {
    if (progress->drawn != 0) PrintErrorText("\r\x1B[K");
    PrintName(name);
    PrintText("\n");
    progress->drawn = 0;
  }
  OnProgress(context, progress->done, progress->total);
}

}  // namespace

// A member's name on the terminal: a control character shows as '?', so that a name cannot
// move the cursor or retitle the window.
void PrintName(const char *name) {
  bool plain = true;
  for (const char *c = name; *c != '\0' && plain; ++c) {
    plain = static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F;
  }
  if (plain) return PrintBytes(name);
  char piece[2] = {0, 0};
  for (const char *c = name; *c != '\0'; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    piece[0] = byte < 0x20 || byte == 0x7F ? '?' : *c;
    PrintBytes(piece);
  }
}

void ProgressStart(Progress *progress, bool list_members, bool allow_line) {
  memset(progress, 0, sizeof *progress);
  progress->list_members = list_members;
  progress->show_line = allow_line && ArcOsIsConsole(2);
}

void ProgressPrepare(Progress *progress, const char *archive, ArcExtractOptions *options) {
  progress->archive = archive;
  progress->started = ArcOsMilliseconds();
  progress->drawn = 0;
  progress->done = progress->total = 0;
  progress->member[0] = '\0';
  memset(options, 0, sizeof *options);
  options->size = sizeof *options;
  options->version = ARC_OPTIONS_VERSION;
  options->context = progress;
  // Only what is shown is asked for: each member's name costs a record from the decoder.
  if (progress->show_line) options->progress = OnProgress;
  if (progress->show_line || progress->list_members) options->member = OnMember;
}

void ProgressEnd(Progress *progress) {
  if (progress->drawn != 0) PrintErrorText("\r\x1B[K");
  progress->drawn = 0;
}
