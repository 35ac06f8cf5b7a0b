// The three path helpers at every capacity from 0 to 261, into a separate buffer and in
// place: never a byte written at or past `capacity`, the same answer at every capacity
// that fits it, and answers that fit together (directory + file name = path).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arclib/arclib.h"
#include "fuzz_support.h"

namespace {

using Helper = int (*)(const char *, char *, int);

struct Named {
  const char *name;
  Helper helper;
};

const Named kHelpers[] = {
    {"ArcGetDirectory", ArcGetDirectory},
    {"ArcGetFileName", ArcGetFileName},
    {"ArcGetStem", ArcGetStem},
};

constexpr int kMaxCapacity = 261;
constexpr size_t kMaxPath = 300;
// Room for the largest capacity or path, and a canary behind it.
constexpr size_t kBufferSize = kMaxPath + 1 + 16;
constexpr unsigned char kFill = 0xA5;

struct Answer {
  int result;
  bool wrote;  // `out` holds a string
  std::string text;
};

const char *Filled() {
  static char filled[kBufferSize];
  static bool done = (memset(filled, kFill, sizeof filled), true);
  (void)done;
  return filled;
}

// Whether `buffer` still holds the fill from `from` on.
bool FilledFrom(const char *buffer, size_t from) {
  return memcmp(buffer + from, Filled() + from, kBufferSize - from) == 0;
}

// The answer with room to spare.
Answer Reference(Helper helper, const char *path) {
  char out[kBufferSize];
  memset(out, kFill, sizeof out);
  Answer answer;
  answer.result = helper(path, out, static_cast<int>(sizeof out));
  answer.wrote = memchr(out, '\0', sizeof out) != nullptr;
  if (answer.wrote) answer.text = out;
  return answer;
}

// `path` sits in a buffer of exactly its own size, so that a read past its end is caught.
void CheckAtCapacity(const Named &named, const char *path, const Answer &reference, int capacity) {
  const size_t length = strlen(path);
  const bool fits = reference.wrote && size_t(capacity) >= reference.text.size() + 1;
  // Into a separate buffer.
  {
    char out[kBufferSize];
    memset(out, kFill, sizeof out);
    int result = named.helper(path, out, capacity);
    FUZZ_CHECK(FilledFrom(out, capacity), "%s wrote past capacity %d for [%s]", named.name,
               capacity, fuzz::Printable(path).c_str());
    if (fits) {
      FUZZ_CHECK(result == reference.result && reference.text == out,
                 "%s at capacity %d: %d [%s], with room %d [%s], for [%s]", named.name, capacity,
                 result, fuzz::Printable(out).c_str(), reference.result,
                 fuzz::Printable(reference.text).c_str(), fuzz::Printable(path).c_str());
    } else {
      FUZZ_CHECK(result == 0, "%s at capacity %d answered 1 without room for [%s]", named.name,
                 capacity, fuzz::Printable(path).c_str());
      // The directory helper promises more: a buffer too small stays as it was.
      if (named.helper == ArcGetDirectory) {
        FUZZ_CHECK(FilledFrom(out, 0), "ArcGetDirectory changed a buffer too small (%d) for [%s]",
                   capacity, fuzz::Printable(path).c_str());
      }
    }
  }
  // In place: the buffer holds the path and the fill behind it.
  {
    char buffer[kBufferSize];
    memset(buffer, kFill, sizeof buffer);
    memcpy(buffer, path, length + 1);
    int result = named.helper(buffer, buffer, capacity);
    bool kept = size_t(capacity) > length ||
                memcmp(buffer + capacity, path + capacity, length + 1 - capacity) == 0;
    FUZZ_CHECK(kept && FilledFrom(buffer, std::max(size_t(capacity), length + 1)),
               "%s in place wrote at or past capacity %d for [%s]", named.name, capacity,
               fuzz::Printable(path).c_str());
    if (fits) {
      FUZZ_CHECK(result == reference.result && reference.text == buffer,
                 "%s in place at capacity %d: %d [%s], apart %d [%s], for [%s]", named.name,
                 capacity, result, fuzz::Printable(buffer).c_str(), reference.result,
                 fuzz::Printable(reference.text).c_str(), fuzz::Printable(path).c_str());
    } else {
      FUZZ_CHECK(result == 0, "%s in place at capacity %d answered 1 without room", named.name,
                 capacity);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A path is a C string; a few bytes beyond the 260 the library is made for are tried too.
  if (size > kMaxPath) return 0;
  std::string path(reinterpret_cast<const char *>(data), size);
  path.resize(strnlen(path.c_str(), path.size()));
  std::vector<char> exact(path.c_str(), path.c_str() + path.size() + 1);

  Answer answers[3];
  for (int h = 0; h < 3; ++h) {
    answers[h] = Reference(kHelpers[h].helper, exact.data());
    for (int capacity = 0; capacity <= kMaxCapacity; ++capacity) {
      CheckAtCapacity(kHelpers[h], exact.data(), answers[h], capacity);
    }
    FUZZ_CHECK(path == exact.data(), "%s changed its input", kHelpers[h].name);
  }

  const Answer &directory = answers[0], &name = answers[1], &stem = answers[2];
  if (path.empty()) {
    FUZZ_CHECK(directory.result == 0 && name.result == 0 && stem.result == 0,
               "the empty path gave a result");
    return 0;
  }
  // Directory and file name split the path in two; without a separator the directory is
  // empty (and the answer 0) and the name is the whole path.
  FUZZ_CHECK(name.result == 1 && directory.wrote, "no file name or directory for [%s]",
             fuzz::Printable(path).c_str());
  FUZZ_CHECK(directory.text + name.text == path, "[%s] + [%s] is not [%s]",
             fuzz::Printable(directory.text).c_str(), fuzz::Printable(name.text).c_str(),
             fuzz::Printable(path).c_str());
  FUZZ_CHECK(directory.result == !directory.text.empty(), "directory result %d for [%s]",
             directory.result, fuzz::Printable(directory.text).c_str());
  if (!directory.text.empty()) {
    char last = directory.text.back();
    FUZZ_CHECK(last == '\\' || last == '/', "directory [%s] does not end in a separator",
               fuzz::Printable(directory.text).c_str());
  }
  FUZZ_CHECK(name.text.find('/') == std::string::npos, "file name [%s] holds a '/'",
             fuzz::Printable(name.text).c_str());
  // The stem is the file name of the path cut at some dot (its last one), or of the whole
  // path when it has none; paths of 260 bytes and more are refused.
  if (path.size() >= ARC_PATH_MAX) {
    FUZZ_CHECK(stem.result == 0, "a stem of a path of %zu bytes", path.size());
    return 0;
  }
  FUZZ_CHECK(stem.result == 1, "no stem for [%s]", fuzz::Printable(path).c_str());
  bool explained = false;
  for (size_t cut = 0; cut <= path.size() && !explained; ++cut) {
    if (cut < path.size() && path[cut] != '.') continue;
    std::string head = path.substr(0, cut);
    if (head.empty()) {
      explained = stem.text.empty();
      continue;
    }
    explained = Reference(ArcGetFileName, head.c_str()).text == stem.text;
  }
  FUZZ_CHECK(explained, "stem [%s] is no file name of a cut of [%s]",
             fuzz::Printable(stem.text).c_str(), fuzz::Printable(path).c_str());
  return 0;
}
