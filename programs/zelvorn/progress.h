// progress.h - what Zelvorn shows while it extracts: a progress line on a terminal's
// standard error for work that lasts over a second, and with -v each member's name.
#ifndef PROGRAMS_ZELVORN_PROGRESS_H
#define PROGRAMS_ZELVORN_PROGRESS_H

#include <stdint.h>

#include "arclib/arclib.h"

struct Progress {
  bool list_members;  // -v: each member's name on standard output
  bool show_line;     // a progress line on standard error, which is a terminal
  const char *archive;
  uint64_t started;  // ms, when the request began
  uint64_t drawn;    // ms, when the line was last drawn; 0 when it is not shown
  uint64_t done;     // bytes written so far
  uint64_t total;    // bytes in all, 0 when unknown
  char member[128];  // the member being written, cut at a character's start
};

// Starts the display of a run: `list_members` for -v, `allow_line` unless -q.
void ProgressStart(Progress *progress, bool list_members, bool allow_line);
// Fills `options` for the request of `archive`, with the callbacks of this display.
void ProgressPrepare(Progress *progress, const char *archive, ArcExtractOptions *options);
// Clears the line of the request that ended, if one was drawn.
void ProgressEnd(Progress *progress);
// Prints a member's name on stdout with each control character shown as '?'.
void PrintName(const char *name);

#endif
