// names.h - turning member names and link targets into safe paths below the destination.
//
// Pure functions without I/O, so every rule that keeps writes inside the destination can be
// checked on its own.
#ifndef ARCHIVERS_CORE_NAMES_H
#define ARCHIVERS_CORE_NAMES_H

#include <string>
#include <string_view>
#include <vector>

namespace archivers {

struct NameRules {
  // Archives written on Windows use '\' between folders. It is only honoured in names that are
  // valid UTF-8: there 0x5C is always a real backslash, while in raw Shift-JIS it can be the
  // second byte of a character (表 = 95 5C).
  bool backslash_separates = false;
  // A leading drive ("C:") is dropped like a leading '/'.
  bool strip_drive = false;
};

enum class NameStatus {
  kOk,
  kEmpty,   // nothing left: the destination itself
  kDotDot,  // a ".." component: would leave the destination
};

// Splits `name` into the components of a path below the destination. Leading separators and
// a drive are dropped, "." and empty components are ignored, any ".." refuses the name.
NameStatus SplitMemberName(std::string_view name, const NameRules& rules,
                           std::vector<std::string>* parts);

std::string JoinPath(const std::vector<std::string>& parts, size_t count);

// Whether a symbolic link placed `depth` folders below the destination, pointing at `target`,
// resolves inside the destination. Only leading ".." may climb (through the link's own real
// folders); a ".." after a name is refused since that name may itself be a link. Absolute and
// empty targets are refused. Both '/' and '\' count as separators here, which only ever
// refuses more.
bool SymlinkTargetStaysInside(std::string_view target, size_t depth);

bool IsValidUtf8(std::string_view text);

// The name of the file a bare compressed stream unpacks to: the archive's file name without
// its last extension ("notes.txt.gz" -> "notes.txt"); the whole name when that leaves nothing.
std::string StemOfArchive(std::string_view archive_path);

// libarchive's RAR 4 reader turns every '\' of a name without the Unicode flag into '/',
// also the second byte of a Shift-JIS character (表 = 95 5C). '/' is never such a second byte,
// so reading `name` as Shift-JIS restores them exactly.
std::string RestoreShiftJisBackslashes(std::string_view name);

// RAR volume sets: "x.part1.rar", "x.part2.rar", ... or "x.rar", "x.r00", "x.r01", ...
// Whether `path` names the first volume of a set (or a lone archive).
bool IsFirstRarVolume(std::string_view path);
// The name the volume after `path` would have; empty when `path` follows neither pattern.
std::string NextRarVolume(std::string_view path);

}  // namespace archivers

#endif
