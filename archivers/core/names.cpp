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
    if (text.size() - i < length) return false;
    unsigned code = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

NameStatus SplitMemberName(std::string_view name, const NameRules& rules,
                           std::vector<std::string>* parts) {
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
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

}  // namespace archivers
