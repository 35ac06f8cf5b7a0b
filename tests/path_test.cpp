// Tests of the path helpers: directory part, file name and stem of Shift-JIS paths.
#include <string.h>

#include <string>
#include <vector>

#include "arclib/arclib.h"
#include "gtest/gtest.h"

namespace {

using Helper = int (*)(const char *, char *, int);

struct Answer {
  int result;
  std::string out;
};

const char kSentinel = '#';

// Calls `helper` with an output buffer of exactly `capacity` heap bytes (so that the
// sanitizer sees a write past it) filled with a sentinel; `out` of the answer is the
// buffer up to its first NUL, or the whole buffer when it holds none.
Answer Call(Helper helper, const std::string &path, int capacity) {
  std::vector<char> out(static_cast<size_t>(capacity), kSentinel);
  int result = helper(path.c_str(), out.data(), capacity);
  const void *end = memchr(out.data(), '\0', out.size());
  std::string text = end != nullptr ? std::string(out.data()) : std::string(out.begin(), out.end());
  return {result, text};
}

// The same with a buffer of ARC_PATH_MAX bytes.
Answer Call(Helper helper, const std::string &path) { return Call(helper, path, ARC_PATH_MAX); }

// True when `helper` fails and leaves every byte of a sentinel-filled `out` as it was.
bool FailsUntouched(Helper helper, const std::string &path, int capacity) {
  std::vector<char> out(static_cast<size_t>(capacity < 0 ? 0 : capacity) + 8, kSentinel);
  int result = helper(path.c_str(), out.data(), capacity);
  return result == 0 && std::string(out.begin(), out.end()) == std::string(out.size(), kSentinel);
}

struct SplitCase {
  const char *path;
  int directory_result;
  const char *directory;
  const char *file_name;
};

// Lead bytes are 81-9F and E0-FC; a byte of 40-FC right after one is its trail byte.
const SplitCase kSplitCases[] = {
    {"C:\\data\\a.lzh", 1, "C:\\data\\", "a.lzh"},
    {"C:/data/a.lzh", 1, "C:/data/", "a.lzh"},
    {"C:/data\\sub/a.lzh", 1, "C:/data\\sub/", "a.lzh"},
    {"C:\\data/sub\\a.lzh", 1, "C:\\data/sub\\", "a.lzh"},
    {"C:\\data\\", 1, "C:\\data\\", ""},
    {"\\a.lzh", 1, "\\", "a.lzh"},
    {"/a.lzh", 1, "/", "a.lzh"},
    {"\\", 1, "\\", ""},
    {"a.lzh", 0, "", "a.lzh"},
    // 表 is 95 5C: its trail byte is never a separator.
    {"C:\\表\\a.lzh", 1, "C:\\表\\", "a.lzh"},
    {"C:\\表", 1, "C:\\", "表"},
    {"表", 0, "", "表"},
    {"C:\\ソ表\\a", 1, "C:\\ソ表\\", "a"},
    // Both ends of both lead ranges, and the bytes just outside them.
    {"d\\\x81\x5C", 1, "d\\", "\x81\x5C"},
    {"d\\\x9F\x5C", 1, "d\\", "\x9F\x5C"},
    {"d\\\xE0\x5C", 1, "d\\", "\xE0\x5C"},
    {"d\\\xFC\x5C", 1, "d\\", "\xFC\x5C"},
    {"d\\\x80\\a", 1, "d\\\x80\\", "a"},
    {"d\\\xA0\\a", 1, "d\\\xA0\\", "a"},
    {"d\\\xFD\\a", 1, "d\\\xFD\\", "a"},
    // A lead byte after a lead byte is that lead byte's trail, so the next byte is seen.
    {"\x81\x81\\a", 1, "\x81\x81\\", "a"},
    {"\x81\x81\x81\\a", 0, "", "\x81\x81\x81\\a"},
    // 7F and FC are trail bytes; a byte below 40 after a lead byte is examined.
    {"\x81\x7F\\a", 1, "\x81\x7F\\", "a"},
    {"\x81\xFC\\a", 1, "\x81\xFC\\", "a"},
    {"\x81/a", 1, "\x81/", "a"},
    {"\x81\\a", 0, "", "\x81\\a"},
    // A lead byte that the terminator ends.
    {"C:\\\x81", 1, "C:\\", "\x81"},
};

TEST(PathSplitTest, DirectoryAndFileNameFollowTheShiftJisScanner) {
  for (const SplitCase &c : kSplitCases) {
    SCOPED_TRACE(c.path);
    Answer directory = Call(ArcGetDirectory, c.path);
    EXPECT_EQ(directory.result, c.directory_result);
    EXPECT_EQ(directory.out, c.directory);
    Answer file_name = Call(ArcGetFileName, c.path);
    EXPECT_EQ(file_name.result, 1);
    EXPECT_EQ(file_name.out, c.file_name);
  }
}

TEST(PathSplitTest, EmptyPathFailsAndLeavesOutUntouched) {
  for (Helper helper : {ArcGetDirectory, ArcGetFileName, ArcGetStem}) {
    EXPECT_TRUE(FailsUntouched(helper, "", ARC_PATH_MAX));
  }
}

struct StemCase {
  const char *path;
  const char *stem;
};

const StemCase kStemCases[] = {
    {"C:\\data\\a.lzh", "a"},
    {"C:\\data\\a.tar.gz", "a.tar"},
    {"C:\\data\\archive.", "archive"},
    {"C:\\data\\readme", "readme"},
    // The last dot of the whole path decides, even in a folder name.
    {"C:\\my.dir\\readme", "my"},
    {"C:\\a.b\\", "a"},
    {"C:\\data\\.lzh", ""},
    {".lzh", ""},
    {".", ""},
    {"a.lzh", "a"},
    {"readme", "readme"},
    {"C:/data/a.b.c", "a.b"},
    {"C:\\表.lzh", "表"},
    {"C:\\表\\.lzh", ""},
    // A dot right after a lead byte is examined like any other.
    {"C:\\x\x81.b", "x\x81"},
    {"C:\\x\x81\x81.b", "x\x81\x81"},
};

TEST(PathStemTest, CutsAtTheLastDotThenTakesTheFileName) {
  for (const StemCase &c : kStemCases) {
    SCOPED_TRACE(c.path);
    Answer stem = Call(ArcGetStem, c.path);
    EXPECT_EQ(stem.result, 1);
    EXPECT_EQ(stem.out, c.stem);
  }
}

struct CapacityCase {
  Helper helper;
  const char *helper_name;
  const char *path;
  int capacity;
  int result;  // 0: fails and leaves `out` untouched
  const char *out;
};

const CapacityCase kCapacityCases[] = {
    // C:\data\ needs 9 bytes.
    {ArcGetDirectory, "directory", "C:\\data\\a.lzh", 9, 1, "C:\\data\\"},
    {ArcGetDirectory, "directory", "C:\\data\\a.lzh", 8, 0, ""},
    {ArcGetDirectory, "directory", "C:\\data\\a.lzh", 1, 0, ""},
    {ArcGetDirectory, "directory", "C:\\data\\a.lzh", 0, 0, ""},
    {ArcGetDirectory, "directory", "C:\\data\\a.lzh", -1, 0, ""},
    {ArcGetDirectory, "directory", "\\a.lzh", 2, 1, "\\"},
    {ArcGetDirectory, "directory", "\\a.lzh", 1, 0, ""},
    {ArcGetDirectory, "directory", "C:\\表\\a", 7, 1, "C:\\表\\"},
    {ArcGetDirectory, "directory", "C:\\表\\a", 6, 0, ""},
    {ArcGetDirectory, "directory", "a.lzh", 0, 0, ""},
    // a.lzh needs 6 bytes, with or without a folder in front.
    {ArcGetFileName, "file name", "C:\\data\\a.lzh", 6, 1, "a.lzh"},
    {ArcGetFileName, "file name", "C:\\data\\a.lzh", 5, 0, ""},
    {ArcGetFileName, "file name", "C:\\data\\a.lzh", 1, 0, ""},
    {ArcGetFileName, "file name", "C:\\data\\a.lzh", 0, 0, ""},
    {ArcGetFileName, "file name", "C:\\data\\a.lzh", -1, 0, ""},
    {ArcGetFileName, "file name", "a.lzh", 6, 1, "a.lzh"},
    {ArcGetFileName, "file name", "a.lzh", 5, 0, ""},
    {ArcGetFileName, "file name", "C:\\data\\", 1, 1, ""},
    {ArcGetFileName, "file name", "C:\\data\\", 0, 0, ""},
    // a.tar needs 6 bytes; the empty stem needs 1.
    {ArcGetStem, "stem", "C:\\data\\a.tar.gz", 6, 1, "a.tar"},
    {ArcGetStem, "stem", "C:\\data\\a.tar.gz", 5, 0, ""},
    {ArcGetStem, "stem", "C:\\data\\a.tar.gz", 1, 0, ""},
    {ArcGetStem, "stem", "C:\\data\\a.tar.gz", 0, 0, ""},
    {ArcGetStem, "stem", "C:\\data\\a.tar.gz", -1, 0, ""},
    {ArcGetStem, "stem", "C:\\data\\.lzh", 1, 1, ""},
    {ArcGetStem, "stem", "C:\\data\\.lzh", 0, 0, ""},
};

TEST(PathCapacityTest, FailsWithoutTouchingOutWhenTheResultDoesNotFit) {
  for (const CapacityCase &c : kCapacityCases) {
    SCOPED_TRACE(std::string(c.helper_name) + " of " + c.path + " in " +
                 std::to_string(c.capacity));
    if (c.result == 0) {
      EXPECT_TRUE(FailsUntouched(c.helper, c.path, c.capacity));
    } else {
      Answer answer = Call(c.helper, c.path, c.capacity);
      EXPECT_EQ(answer.result, 1);
      EXPECT_EQ(answer.out, c.out);
    }
  }
}

TEST(PathCapacityTest, NoSeparatorGivesTheEmptyDirectoryWhenItFits) {
  std::vector<char> out(4, kSentinel);
  EXPECT_EQ(ArcGetDirectory("a.lzh", out.data(), 1), 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], kSentinel);
}

TEST(PathAliasTest, OutMayBeThePathItself) {
  struct AliasCase {
    Helper helper;
    const char *path;
    int result;
    const char *out;
  };
  const AliasCase cases[] = {
      {ArcGetDirectory, "C:\\data\\a.lzh", 1, "C:\\data\\"},
      {ArcGetDirectory, "C:\\表\\表.lzh", 1, "C:\\表\\"},
      {ArcGetDirectory, "a.lzh", 0, ""},
      {ArcGetFileName, "C:\\data\\a.lzh", 1, "a.lzh"},
      {ArcGetFileName, "C:\\表\\表.lzh", 1, "表.lzh"},
      {ArcGetFileName, "a.lzh", 1, "a.lzh"},
      {ArcGetStem, "C:\\data\\a.tar.gz", 1, "a.tar"},
      {ArcGetStem, "C:\\表\\表.lzh", 1, "表"},
      {ArcGetStem, "C:\\data\\.lzh", 1, ""},
  };
  for (const AliasCase &c : cases) {
    SCOPED_TRACE(c.path);
    char buffer[ARC_PATH_MAX];
    strcpy(buffer, c.path);
    EXPECT_EQ(c.helper(buffer, buffer, sizeof buffer), c.result);
    EXPECT_STREQ(buffer, c.out);
  }
}

// A path of `length` bytes: C:\, folders of nine bytes each, and a file name.
std::string LongPath(size_t length, const std::string &name) {
  std::string path = "C:\\";
  while (path.size() + 10 + name.size() <= length) path += "folder.xy\\";
  path += std::string(length - path.size() - name.size(), 'f') + name;
  return path;
}

TEST(PathLongTest, PathOfTheLargestLengthStillWorks) {
  std::string path = LongPath(ARC_PATH_MAX - 1, "\\a.lzh");
  ASSERT_EQ(path.size(), static_cast<size_t>(ARC_PATH_MAX - 1));
  std::string directory = path.substr(0, path.size() - 5);
  EXPECT_EQ(Call(ArcGetDirectory, path, static_cast<int>(directory.size()) + 1).out, directory);
  EXPECT_EQ(Call(ArcGetDirectory, path).result, 1);
  EXPECT_EQ(Call(ArcGetFileName, path).out, "a.lzh");
  EXPECT_EQ(Call(ArcGetStem, path).out, "a");
  EXPECT_EQ(Call(ArcGetStem, path).result, 1);
  EXPECT_TRUE(FailsUntouched(ArcGetDirectory, path, static_cast<int>(directory.size())));
}

TEST(PathLongTest, OverlongPathWritesNothingPastTheBuffers) {
  // What an overlong path gives is free; writing past `out` or a working copy is not.
  const size_t overlong = ARC_PATH_MAX + 40;
  const std::string paths[] = {LongPath(overlong, "\\a.lzh"), LongPath(overlong, ".gz"),
                               "C:\\" + std::string(overlong - 3, 'n'), std::string(overlong, '.')};
  for (const std::string &path : paths) {
    for (Helper helper : {ArcGetDirectory, ArcGetFileName, ArcGetStem}) {
      for (int capacity : {ARC_PATH_MAX, 16}) {
        SCOPED_TRACE(path.substr(0, 12) + " in " + std::to_string(capacity));
        Answer answer = Call(helper, path, capacity);
        if (answer.result == 1) {
          EXPECT_LT(answer.out.size(), static_cast<size_t>(capacity));
        }
      }
    }
  }
}

}  // namespace
