// path.cpp - directory part, file name and stem of a Shift-JIS path.
#include <string.h>
#include <strings.h>

#include "arclib/internal.h"

const char kArcSeparators[] = "\\/";

namespace {
const char *const kNoCompoundExtensions[] = {nullptr};
// The rules of the public helpers: both separators, the stem cut at the last dot.
const ArcOsPathRules kHelperRules = {kArcSeparators, 0, kNoCompoundExtensions};
}  // namespace

namespace {

bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool IsTrailByte(unsigned char byte) { return byte >= 0x40 && byte <= 0xFC; }

// The two-state scan: after a lead byte, a byte in the trail range is skipped unseen.
struct ArcSjisScanner {
  bool after_lead = false;

  // True when `byte` is to be compared with what is sought.
  bool Examines(unsigned char byte) {
    if (after_lead) {
      after_lead = false;
      if (IsTrailByte(byte)) return false;
    } else if (IsLeadByte(byte)) {
      after_lead = true;
      return false;
    }
    return true;
  }
};

}  // namespace

int ArcSjisFindLast(const char *path, const char *wanted) {
  ArcSjisScanner scanner;
  int last = -1;
  for (int i = 0; path[i] != '\0'; ++i) {
    unsigned char byte = static_cast<unsigned char>(path[i]);
    if (scanner.Examines(byte) && strchr(wanted, byte) != nullptr) last = i;
  }
  return last;
}

int ArcAppend(char *buffer, size_t capacity, const char *text) {
  size_t used = strlen(buffer);
  size_t added = strlen(text);
  if (used + added + 1 > capacity) return 0;
  memcpy(buffer + used, text, added + 1);
  return 1;
}

int ArcDirectoryByRules(const char *path, const ArcOsPathRules *rules, char *out, int capacity) {
  if (path[0] == '\0') return 0;
  int last = ArcSjisFindLast(path, rules->separators);
  if (last < 0) {
    if (capacity < 1) return 0;
    out[0] = '\0';
    return 0;
  }
  if (last + 2 > capacity) return 0;
  memmove(out, path, static_cast<size_t>(last) + 1);
  out[last + 1] = '\0';
  return 1;
}

int ArcGetDirectory(const char *path, char *out, int capacity) {
  return ArcDirectoryByRules(path, &kHelperRules, out, capacity);
}

namespace {

int FileNameBySeparators(const char *path, const char *separators, char *out, int capacity) {
  size_t length = strlen(path);
  if (length == 0) return 0;
  size_t start = static_cast<size_t>(ArcSjisFindLast(path, separators) + 1);
  size_t needed = length - start + 1;  // the name and its terminator
  if (capacity < 0 || static_cast<size_t>(capacity) < needed) return 0;
  memmove(out, path + start, needed);
  return 1;
}

// Cuts `name` (a file name) before the compound extension it ends in, matched without
// case; 0 when it ends in none.
bool CutCompoundExtension(char *name, const char *const *extensions) {
  size_t length = strlen(name);
  for (; *extensions != nullptr; ++extensions) {
    size_t size = strlen(*extensions);
    if (size <= length && strcasecmp(name + length - size, *extensions) == 0) {
      name[length - size] = '\0';
      return true;
    }
  }
  return false;
}

}  // namespace

int ArcGetFileName(const char *path, char *out, int capacity) {
  return FileNameBySeparators(path, kArcSeparators, out, capacity);
}

int ArcStemByRules(const char *path, const ArcOsPathRules *rules, char *out, int capacity) {
  char copy[ARC_PATH_MAX];
  size_t length = strlen(path);
  if (length == 0 || length >= sizeof copy) return 0;
  memcpy(copy, path, length + 1);
  if (rules->stem_from_file_name) {
    FileNameBySeparators(copy, rules->separators, copy, sizeof copy);
    if (!CutCompoundExtension(copy, rules->compound_extensions)) {
      int dot = ArcSjisFindLast(copy, ".");
      if (dot >= 0) copy[dot] = '\0';
    }
  } else {
    // The last dot of the whole path decides, even one in a folder name.
    int dot = ArcSjisFindLast(copy, ".");
    if (dot >= 0) copy[dot] = '\0';
    FileNameBySeparators(copy, rules->separators, copy, sizeof copy);  // an empty cut stays
  }
  size_t needed = strlen(copy) + 1;
  if (capacity < 0 || static_cast<size_t>(capacity) < needed) return 0;
  memcpy(out, copy, needed);
  return 1;
}

int ArcGetStem(const char *path, char *out, int capacity) {
  return ArcStemByRules(path, &kHelperRules, out, capacity);
}
