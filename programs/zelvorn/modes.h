// modes.h - what Zelvorn asks of a request besides extracting: a listing, one member per
// line or as JSON; a test; the password, from a file or asked on the terminal; the choice
// for names that exist.
#ifndef PROGRAMS_ZELVORN_MODES_H
#define PROGRAMS_ZELVORN_MODES_H

#include <stdint.h>

#include "arclib/arclib.h"
#include "programs/zelvorn/progress.h"

struct Modes {
  uint32_t mode;              // ARC_MODE_*
  uint32_t existing;          // ARC_EXISTING_*
  bool json;                  // --json: a listing as one JSON object per member
  const char *password_file;  // --password-file=FILE, nullptr: ask on the terminal
  bool several;               // more than one archive: a listing names each
};

// One request's state: its display first, so that the display's callbacks find theirs.
struct Request {
  Progress progress;
  const Modes *modes;
  const char *archive;
  bool password_failed;  // the password file could not be read
};

// Fills `options` for `request` after ProgressPrepare: the mode, the choice for names that
// exist, the password and, to list, the listing's lines (and no progress then).
void ModesPrepare(Request *request, ArcExtractOptions *options);

// The note of a request that succeeded: members kept as they were (--skip-existing).
void ModesNote(const Request &request, const ArcExtractOptions &options, bool quiet);

#endif
