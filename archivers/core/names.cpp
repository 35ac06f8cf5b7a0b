/*
 * Works on names as text alone: splits member names into components, judges link targets, derives
 * an archive's stem and steps through RAR volume names. Input comes in as string views and results
 * go out as strings of their own, so nothing returned points into the caller's text. The UTF-8
 * check decides whether a backslash may split a member name. Both volume functions rest on the
 * same search for a part number, and the functions share no state.
 */
#include "core/names.h"

namespace archivers {
namespace {

bool IsSeparator(char c, bool backslash) { return c == '/' || (backslash && c == '\\'); }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length;
    unsigned min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000;
    } else {
      return false;
    }
    // Guards the reads of the continuation bytes below against a sequence cut off by the end of
    // the text.
    if (text.size() - i < length) return false;
    unsigned code = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Refuses a value written in more bytes than it needs, such as C0 AF for '/' (0x2F, below
    // 0x80), as well as surrogates and values past the last code point.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

NameStatus SplitMemberName(std::string_view name, const NameRules& rules,
                           std::vector<std::string>* parts) {
  // Whatever an earlier name left in `parts` goes first; kEmpty and kDotDot both return with it
  // empty.
  parts->clear();
  const bool backslash = rules.backslash_separates && IsValidUtf8(name);
  // A drive may follow leading separators ("/C:/x" is what some tools make of "C:\x").
  size_t start = 0;
  while (start < name.size() && IsSeparator(name[start], backslash)) ++start;
  if (rules.strip_drive && name.size() - start >= 2 && IsDriveLetter(name[start]) &&
      name[start + 1] == ':') {
    start += 2;
  }
  size_t i = start;
  // The walk includes the position just past the last character, where `substr` still gives an
  // empty view, so "a/" ends cleanly with the single component "a".
  while (i <= name.size()) {
    size_t end = i;
    while (end < name.size() && !IsSeparator(name[end], backslash)) ++end;
    std::string_view part = name.substr(i, end - i);
    if (part == "..") {
      parts->clear();
      return NameStatus::kDotDot;
    }
    if (!part.empty() && part != ".") parts->emplace_back(part);
    i = end + 1;
  }
  return parts->empty() ? NameStatus::kEmpty : NameStatus::kOk;
}

// Joins the first `count` components, for instance a member's parent folders; a larger `count`
// takes them all, and 0 gives "".
std::string JoinPath(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i) path += '/';
    path += parts[i];
  }
  return path;
}

bool SymlinkTargetStaysInside(std::string_view target, size_t depth) {
  if (target.empty() || IsSeparator(target[0], true)) return false;
  bool descended = false;
  size_t i = 0;
  while (i <= target.size()) {
    size_t end = i;
    while (end < target.size() && !IsSeparator(target[end], true)) ++end;
    std::string_view part = target.substr(i, end - i);
    if (part == "..") {
      // At depth 1, "../x" passes. "../../x" is refused with no depth left, and "a/../x" because a
      // name came before the "..".
      if (descended || depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    i = end + 1;
  }
  return true;
}

std::string StemOfArchive(std::string_view archive_path) {
  size_t slash = archive_path.find_last_of('/');
  std::string_view name =
      slash == std::string_view::npos ? archive_path : archive_path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  // A leading dot is no extension: ".gz" keeps its whole name, which would otherwise come out
  // empty.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    // Only the text's side is lowered, so a suffix with capitals would never match them.
    if (Lower(text[text.size() - suffix.size() + i]) != suffix[i]) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// For "....partN.rar": the position and length of N; false for other names.
bool FindPartNumber(std::string_view path, size_t* start, size_t* length) {
  if (!EndsWithNoCase(path, ".rar")) return false;
  size_t end = path.size() - 4;
  size_t begin = end;
  while (begin > 0 && IsDigit(path[begin - 1])) --begin;
  // "x.part12.rar" gives start 6 and length 2. On false, `start` and `length` stay unset.
  if (begin == end || !EndsWithNoCase(path.substr(0, begin), ".part")) return false;
  *start = begin;
  *length = end - begin;
  return true;
}

// Adds one to the decimal number path[start, start + length), growing it on overflow.
std::string Increment(std::string_view path, size_t start, size_t length) {
  std::string next(path);
  size_t i = start + length;
  while (i > start) {
    --i;
    if (next[i] != '9') {
      ++next[i];
      return next;
    }
    next[i] = '0';
  }
  // All digits were 9 and are now 0, so a 1 goes in front: "part99" becomes "part100".
  next.insert(start, 1, '1');
  return next;
}

}  // namespace

std::string RestoreShiftJisBackslashes(std::string_view name) {
  std::string restored(name);
  for (size_t i = 0; i + 1 < restored.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(restored[i]);
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      if (restored[i + 1] == '/') restored[i + 1] = '\\';
      // Steps over the second byte, so that it is not taken for the lead byte of another pair.
      ++i;
    }
  }
  return restored;
}

bool IsFirstRarVolume(std::string_view path) {
  size_t start, length;
  if (!FindPartNumber(path, &start, &length)) return true;
  std::string_view number = path.substr(start, length);
  // The first non-zero digit must be the last one, and a 1: "001" passes, "10" and "5" do not, and
  // "00" has no such digit.
  return number.find_first_not_of('0') == number.size() - 1 && number.back() == '1';
}

std::string NextRarVolume(std::string_view path) {
  size_t start, length;
  if (FindPartNumber(path, &start, &length)) return Increment(path, start, length);
  if (EndsWithNoCase(path, ".rar")) {
    std::string next(path);
    // Follows the case of the old extension's first letter, since the next volume's name must
    // match on file systems that tell case apart.
    next.replace(next.size() - 3, 3, path[path.size() - 3] == 'R' ? "R00" : "r00");
    return next;
  }
  // Old-style ".r00" .. ".r99", then ".s00" and on.
  if (path.size() >= 4 && path[path.size() - 4] == '.' && IsDigit(path[path.size() - 2]) &&
      IsDigit(path[path.size() - 1])) {
    char letter = path[path.size() - 3];
    // The letter can still be raised only from r to y, so "x.z00" ends the series.
    if (Lower(letter) < 'r' || Lower(letter) >= 'z') return "";
    std::string next = Increment(path, path.size() - 2, 2);
    // Growth by a digit shows the carry out of 99; the longer text is dropped and the letter
    // raised instead.
    if (next.size() > path.size()) {  // r99 -> s00
      next = std::string(path);
      next[next.size() - 3] = static_cast<char>(letter + 1);
      next[next.size() - 2] = next[next.size() - 1] = '0';
    }
    return next;
  }
  return "";
}

}  // namespace archivers
