// extract.h - unpacking one archive with libarchive into a destination folder, safely.
//
// Runs inside the caller's process: no chdir, no change of the process locale, nothing
// printed, nothing left allocated or open afterwards.
#ifndef ARCHIVERS_CORE_EXTRACT_H
#define ARCHIVERS_CORE_EXTRACT_H

#include <stdint.h>

#include <initializer_list>
#include <string_view>

#include "core/command_line.h"
#include "core/names.h"

struct archive;

// Marks the entry points, the only symbols the libraries export.
#define ARCHIVERS_EXPORT __attribute__((visibility("default")))

namespace archivers {

// Results. 0 is success; every error is ARC_ARCHIVER_ERROR (0x8000) or more. When several
// members fail, the first failure is reported; the other members are still extracted.
enum Result : int {
  kOk = 0,
  kBadCommandLine = 0x8001,
  kCannotRead = 0x8002,   // archive missing, unreadable or damaged
  kUnsupported = 0x8003,  // not this library's format, or a method libarchive cannot unpack
  kEncrypted = 0x8004,    // a member (or the whole index) is encrypted
  kWriteFailed = 0x8005,  // the destination or a member could not be written
  kSkipped = 0x8006,      // a member was refused: unsafe name, link or type, or the name exists
  kInternal = 0x8007,     // out of memory or another unexpected failure
};

struct Format {
  // Enables this library's readers, filters and options on a new reader; returns an
  // ARCHIVE_* status.
  int (*setup)(struct archive* reader);
  NameRules names;
  // RAR 4 names without the Unicode flag are in the creator's code page: kept when they are
  // valid UTF-8 (made on Unix), otherwise read as CP932 (made on Japanese Windows).
  bool cp932_fallback = false;
  // When no tar is found, a gzip stream unpacks to one file named after the archive.
  bool bare_gzip = false;
  // Files may end in a hole, so data shorter than the declared size is no damage.
  bool sparse_files = false;
  // A first RAR volume is read together with the volumes that follow it (NextRarVolume).
  bool volume_sets = false;
};

// Extracts every member of `archive` below `destination` (created when missing).
int ExtractArchive(const Format& format, const char* archive, const char* destination,
                   char* message, uint32_t message_size);

// Opens `archive` and reads its first header, to tell early whether it can be read at all.
int ProbeArchive(const Format& format, const char* archive);

// The whole call of a command-line entry point: match `line` against `shape` (see
// ParseCommandLine), extract, and turn any exception into kInternal.
int RunCommandLine(const Format& format, const char* line,
                   std::initializer_list<std::string_view> shape, char* message,
                   uint32_t message_size);

}  // namespace archivers

#endif
