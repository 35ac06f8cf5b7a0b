// The path rules that keep every write below the destination.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/internal.h"

namespace {

// Checks the core's path rules on tables of names, calling the functions directly, without writing
// to disk. Thin wrappers turn the C interface, with its out buffers and memory the caller must
// free, into values that the tests can compare. Two parameterized tests take a name or a link
// target through the splitting and the link check under both Unix and Windows rules, which decide
// whether '\' separates. The remaining tests cover UTF-8 validity, archive stems, backslashes in
// Shift-JIS names and the order of RAR volumes.
enum class NameStatus { kOk, kEmpty, kDotDot };

// The components of `name`, joined by '/'.
NameStatus SplitMemberName(const std::string& name, bool windows, std::string* joined) {
  // With `windows` true these are the same five values as `windows_names` in the link test, so
  // both tests judge Windows names alike.
  const archiver_name_rules rules = {windows, windows, false, windows, false};
  // Zeroed first, so that the loop and the free below have defined values to work on.
  archiver_name_parts parts = {};
  archiver_name_status status = archiver_split_name(name.c_str(), &rules, &parts);
  // Emptied before joining, so a refused name gives "" unless the splitter left components behind.
  joined->clear();
  for (size_t i = 0; i < parts.count; ++i) {
    if (i) *joined += '/';
    *joined += archiver_name_part(&parts, i);
  }
  // The components were copied into `joined` above, so the list can go now, whatever the status
  // was.
  archiver_free_name_parts(&parts);
  // Running out of memory would otherwise pass for kEmpty in the mapping below, which takes
  // whatever is neither OK nor DOTDOT.
  EXPECT_NE(status, ARCHIVER_NAME_NO_MEMORY);
  return status == ARCHIVER_NAME_OK       ? NameStatus::kOk
         : status == ARCHIVER_NAME_DOTDOT ? NameStatus::kDotDot
                                          : NameStatus::kEmpty;
}

std::string StemOfArchive(const char* path) {
  char stem[64];
  EXPECT_TRUE(archiver_stem_of_archive(path, stem, sizeof stem));
  return stem;
}

// Taken by value because the core edits the bytes in place; one byte replaces one byte, so the
// length stays right.
std::string RestoreShiftJisBackslashes(std::string name) {
  archiver_restore_shift_jis_backslashes(&name[0]);
  return name;
}

// The result is heap memory that the caller owns: it is copied, then freed. A null, meaning no
// next volume, becomes "", which the table can hold.
std::string NextRarVolume(const char* path) {
  char* next = archiver_next_rar_volume(path);
  std::string text = next ? next : "";
  free(next);
  return text;
}

// The length comes from strlen, so text with a NUL inside can't be checked through this helper.
bool IsValidUtf8(const char* text) { return archiver_is_valid_utf8(text, strlen(text)); }

// Where the status is not kOk, `joined` is "" in the table.
struct SplitCase {
  const char* name;
  bool windows;  // '\' separates and a drive is dropped
  NameStatus status;
  const char* joined;
};

// Tells the rows apart in test output. The rules are named too, because "..\x" appears under both
// with different results.
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.name) << (c.windows ? " windows" : " unix");
}

class SplitMemberNameTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitMemberNameTest, GivesSafeComponents) {
  const SplitCase& c = GetParam();
  std::string joined;
  // Compared without stopping, so that a wrong status still shows which components came out.
  EXPECT_EQ(SplitMemberName(c.name, c.windows, &joined), c.status) << c.name;
  // Matters for refused names too: "a/../../x" must not leave its harmless "a" behind.
  EXPECT_EQ(joined, c.joined) << c.name;
}

// A ".." is refused, not resolved: "a/.." fails although it would only lead back to the
// destination. A leading '/' or a drive is dropped instead, and what remains is still checked, so
// "D:../file05" is refused for its "..".
INSTANTIATE_TEST_SUITE_P(
    Table, SplitMemberNameTest,
    testing::Values(SplitCase{"a/b/c.txt", false, NameStatus::kOk, "a/b/c.txt"},
                    SplitCase{"./a//b/./c", false, NameStatus::kOk, "a/b/c"},
                    SplitCase{"dir/", false, NameStatus::kOk, "dir"},
                    SplitCase{"/etc/passwd", false, NameStatus::kOk, "etc/passwd"},
                    SplitCase{"///abs", false, NameStatus::kOk, "abs"},
                    SplitCase{"..", false, NameStatus::kDotDot, ""},
                    SplitCase{"../x", false, NameStatus::kDotDot, ""},
                    SplitCase{"a/../../x", false, NameStatus::kDotDot, ""},
                    SplitCase{"a/..", false, NameStatus::kDotDot, ""},
                    SplitCase{"/../file02", false, NameStatus::kDotDot, ""},
                    SplitCase{"..a/b..", false, NameStatus::kOk, "..a/b.."},
                    SplitCase{"./", false, NameStatus::kEmpty, ""},
                    SplitCase{"", false, NameStatus::kEmpty, ""},
                    // Unix names: '\' and "C:" are ordinary bytes.
                    SplitCase{"..\\x", false, NameStatus::kOk, "..\\x"},
                    SplitCase{"c:/file04", false, NameStatus::kOk, "c:/file04"},
                    // Windows names.
                    SplitCase{"arc\\test", true, NameStatus::kOk, "arc/test"},
                    SplitCase{"..\\x", true, NameStatus::kDotDot, ""},
                    SplitCase{"a\\..\\..\\x", true, NameStatus::kDotDot, ""},
                    SplitCase{"C:\\x\\y", true, NameStatus::kOk, "x/y"},
                    SplitCase{"/C:/x", true, NameStatus::kOk, "x"},
                    SplitCase{"D:../file05", true, NameStatus::kDotDot, ""},
                    SplitCase{"\\\\server\\share\\f", true, NameStatus::kOk, "server/share/f"},
                    // Raw Shift-JIS 表 (95 5C) is not split at its second byte.
                    SplitCase{"\x95\\.txt", true, NameStatus::kOk, "\x95\\.txt"},
                    // ...while in a UTF-8 name the same '\' separates.
                    SplitCase{"\xE8\xA1\xA8\\x.txt", true, NameStatus::kOk, "\xE8\xA1\xA8/x.txt"}));

// One target is judged under both rule sets, since a '\' can turn a plain name into a climb.
struct LinkCase {
  const char* target;
  size_t depth;         // folders between the destination and the link
  bool inside;          // for Unix names, where only '/' separates
  bool inside_windows;  // for names whose '\' separates too
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.target) << " at depth " << c.depth;
}

class SymlinkTargetTest : public testing::TestWithParam<LinkCase> {};

TEST_P(SymlinkTargetTest, StaysInsideOnlyWhenItCannotClimbOut) {
  const LinkCase& c = GetParam();
  // All false: '/' alone separates, and '\' is part of a name.
  const archiver_name_rules unix_names = {false, false, false, false, false},
                            windows_names = {true, true, false, true, false};
  EXPECT_EQ(archiver_link_stays_inside(c.target, c.depth, &unix_names), c.inside)
      << c.target << " at depth " << c.depth;
  // "..\..\etc" at depth 1 shows the difference: one odd file name on Unix, but two climbs from
  // one folder down here, so it leads out.
  EXPECT_EQ(archiver_link_stays_inside(c.target, c.depth, &windows_names), c.inside_windows)
      << c.target << " at depth " << c.depth << ", windows names";
}

// Leading climbs may use up the depth but not pass it: "../../f" at depth 2 ends in the
// destination itself, at depth 1 above it. An absolute target is refused at whatever depth, as
// "/etc" at 5 shows, and so is an empty one.
INSTANTIATE_TEST_SUITE_P(
    Table, SymlinkTargetTest,
    testing::Values(LinkCase{"file", 0, true, true}, LinkCase{"a/b/c", 0, true, true},
                    LinkCase{".", 0, true, true}, LinkCase{"./x", 0, true, true},
                    LinkCase{"../file1", 1, true, true}, LinkCase{"../../f", 2, true, true},
                    LinkCase{"../../f", 1, false, false}, LinkCase{"..", 0, false, false},
                    LinkCase{"../x", 0, false, false}, LinkCase{"/etc", 5, false, false},
                    LinkCase{"", 0, false, false},
                    // "sub" may be a link itself: no climbing after a name.
                    LinkCase{"sub/..", 0, false, false}, LinkCase{"sub/../x", 3, false, false},
                    // A folder or link may be called "\" where it is no separator: it is a name
                    // there, so what follows may not climb, however many '/' stand around it.
                    LinkCase{"./\\/..", 1, false, false}, LinkCase{"\\/..", 2, false, false},
                    LinkCase{"a\\..", 0, true, false}, LinkCase{"..\\..\\etc", 1, true, false},
                    LinkCase{"..\\x", 0, true, false}, LinkCase{"\\etc", 0, true, false}));

TEST(IsValidUtf8Test, AcceptsWellFormedAndRefusesTheRest) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("\xE6\xBC\xA2\xE5\xAD\x97"));  // 漢字
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x91\x8B"));          // U+1F44B
  // 8A has the form of a continuation byte, so it can't begin a character.
  EXPECT_FALSE(IsValidUtf8("\x8A\xBF\x8E\x9A"));         // 漢字 in Shift-JIS
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));                 // overlong '/'
  // These bytes would decode to U+D800, which UTF-8 does not allow.
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));             // surrogate
  EXPECT_FALSE(IsValidUtf8("\xE6\xBC"));                 // cut short
  // Would decode to U+110000, one past the last code point.
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));         // above U+10FFFF
}

TEST(StemOfArchiveTest, DropsTheLastExtensionOnly) {
  EXPECT_EQ(StemOfArchive("/data/x.gz"), "x");
  EXPECT_EQ(StemOfArchive("/data/notes.txt.gz"), "notes.txt");
  // The dot belongs to a folder, so it starts no extension.
  EXPECT_EQ(StemOfArchive("/da.ta/plain"), "plain");
  // A leading dot starts no extension either; dropping it would leave an empty stem.
  EXPECT_EQ(StemOfArchive("/data/.gz"), ".gz");
  EXPECT_EQ(StemOfArchive("x.gz"), "x");
}

// A '/' (2F) is no valid second byte in Shift-JIS, so one found right after a lead byte must have
// been the 5C of a character.
TEST(RestoreShiftJisBackslashesTest, RestoresOnlySecondBytes) {
  EXPECT_EQ(RestoreShiftJisBackslashes("\x95/.txt"), "\x95\\.txt");       // 表.txt
  // Only the first '/' completes the character; the second is a real separator and stays.
  EXPECT_EQ(RestoreShiftJisBackslashes("\x95//x"), "\x95\\/x");           // 表 then a folder
  EXPECT_EQ(RestoreShiftJisBackslashes("a/\x8a\xbf/b"), "a/\x8a\xbf/b");  // 漢 is no 5C
  EXPECT_EQ(RestoreShiftJisBackslashes("\xb1/x"), "\xb1/x");              // half-width ｱ
  // Bytes pair up from the left: 8A takes 95, so the '/' stands alone. Looking only at the byte
  // before it would wrongly restore it.
  EXPECT_EQ(RestoreShiftJisBackslashes("\x8a\x95/"), "\x8a\x95/");        // 95 is a second byte
  // A lead byte at the very end is followed by the NUL, which must be left alone.
  EXPECT_EQ(RestoreShiftJisBackslashes("\x95"), "\x95");
}

TEST(RarVolumeTest, NamesTheNextVolumeOfEitherPattern) {
  // Numbers keep their leading zeros and grow when they must: part09 gives part10, part99 gives
  // part100. In the older pattern .rar is followed by .r00, and after .r99 the letter moves on to
  // .s00. The letter case is kept. ".part.rar" has no digits, so it follows the older pattern.
  const std::pair<const char*, const char*> table[] = {{"/d/x.part1.rar", "/d/x.part2.rar"},
                                                       {"/d/x.part09.rar", "/d/x.part10.rar"},
                                                       {"/d/x.part99.rar", "/d/x.part100.rar"},
                                                       {"/D/X.PART1.RAR", "/D/X.PART2.RAR"},
                                                       {"/d/x.rar", "/d/x.r00"},
                                                       {"/d/X.RAR", "/d/X.R00"},
                                                       {"/d/x.r00", "/d/x.r01"},
                                                       {"/d/x.r09", "/d/x.r10"},
                                                       {"/d/x.r99", "/d/x.s00"},
                                                       {"/d/x.zip", ""},
                                                       {"/d/x.exe", ""},
                                                       {"/d/x.z99", ""},
                                                       {"/d/.part.rar", "/d/.part.r00"}};
  for (auto [path, next] : table) EXPECT_EQ(NextRarVolume(path), next) << path;
}

TEST(RarVolumeTest, OnlyVolumeOneStartsASet) {
  // Leading zeros don't matter, so part001 is still one. "part2.rar" counts as a first volume
  // because no dot precedes "part": it is the archive's own name.
  for (const char* path : {"/d/x.rar", "/d/x.part1.rar", "/d/x.part01.rar", "/d/x.part001.RAR",
                           "/d/x.exe", "/d/part2.rar"}) {
    EXPECT_TRUE(archiver_is_first_rar_volume(path)) << path;
  }
  // The whole number counts, not its first digit: part10 and part11 begin with 1 but are later
  // volumes. Zero is not a first volume either.
  for (const char* path :
       {"/d/x.part2.rar", "/d/x.part10.rar", "/d/x.part0.rar", "/d/x.part11.rar"}) {
    EXPECT_FALSE(archiver_is_first_rar_volume(path)) << path;
  }
}

}  // namespace
