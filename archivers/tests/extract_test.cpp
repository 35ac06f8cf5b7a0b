// The built libraries, loaded like arclib loads them, on real and hand-made archives.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "tests/test_support.h"

namespace archivers_test {
namespace {

// Runs the built archiver libraries on fixture archives and on archives written on the spot, then
// judges both the result code and what is on disk. Most extractions go through Extract, or through
// ExtractWithRarDll for the second way into RAR, with a destination inside a TempDir; the
// destination is then read back with List or Snapshot. Good fixtures are measured against the tree
// bsdtar writes, bad ones against a listed code, and hostile ones against a neighbouring folder
// that has to stay unchanged. A code reports trouble with part of an archive too, so tests often
// check the code and the surviving members together. The last tests look at traces left in the
// process itself: descriptors, working folder, output and loaded libraries.
constexpr int kBadCommandLine = 0x8001;
constexpr int kCannotRead = 0x8002;
constexpr int kUnsupported = 0x8003;
constexpr int kEncrypted = 0x8004;
constexpr int kWriteFailed = 0x8005;
constexpr int kSkipped = 0x8006;

// Nothing of the extraction lies outside `destination`: `sandbox` (its parent) holds nothing
// else, and the kernel resolves every link in it to a place inside it.
void ExpectContained(const std::string& sandbox, const std::string& destination) {
  // An empty sandbox passes, so this also suits archives refused before the destination is made.
  // The comparison is on whole path strings: `destination` has to be spelled without a trailing
  // slash, and the sandbox must hold nothing the test itself put there.
  for (const std::string& name : List(sandbox)) {
    EXPECT_EQ(sandbox + "/" + name, destination) << "written outside the destination";
  }
  EXPECT_EQ(LinksLeadingOut(destination), std::vector<std::string>{});
  for (const auto& [path, node] : Snapshot(destination)) {
    // Type '?' stands for whatever is not a plain file, folder or link. The check runs on failed
    // extractions too, where a stray node is as bad as after a success.
    EXPECT_NE(node.type, '?') << path << " is a device, FIFO or socket";
    // 07000 covers setuid (04000), setgid (02000) and sticky (01000). A member archived as 06755
    // would leave 06000 here if its mode were applied unmasked.
    EXPECT_EQ(node.mode & 07000, 0u) << path << " has setuid, setgid or sticky bits";
  }
}

// ---------------------------------------------------------------------------------------
// Real archives

enum class Expect { kSameAsBsdtar, kError };

// One fixture and what is expected of it. For kSameAsBsdtar the test itself demands result 0 and
// an equal tree, so the 0 in those rows is a filler; for kError the result must equal `code`
// exactly.
struct FixtureCase {
  const char* file;
  Archiver archiver;
  Expect expect;
  int code;  // for kError
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of FixtureCase. With it a failing row is shown by its file name instead of a dump of the
// struct's bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

// RAR and tar get an empty list, that is, bsdtar's default reading of names. The options matter
// because the trees are compared by path: a name decoded differently on one side would count as
// one missing and one surplus member.
std::vector<std::string> BsdtarOptions(Archiver archiver) {
  // Our libraries read undeclared LZH, ZIP and CAB names as CP932; bsdtar is told the same.
  if (archiver == Archiver::kUnlha || archiver == Archiver::kUnZip || archiver == Archiver::kCab) {
    return {"--options", "hdrcharset=CP932"};
  }
  return {};
}

// The suites below share this one class and differ in their prefix (Lzh, Cab, Rar, Zip, Tar). No
// name generator is given, so GoogleTest numbers the rows: a row inserted in the middle shifts the
// test names of those after it.
class FixtureTest : public testing::TestWithParam<FixtureCase> {};

// Containment is checked before the result is judged, so an archive that is expected to fail must
// keep inside its destination as well. Error rows end once the code has been compared; the others
// go on to the comparison with bsdtar.
TEST_P(FixtureTest, ExtractsLikeBsdtarOrFailsContained) {
  const FixtureCase& c = GetParam();
  const std::string archive = FixturePath(c.file);
  // A missing archive gives kCannotRead, which is just what many error rows expect. Without this
  // check a misspelt or absent fixture would pass as a broken archive.
  ASSERT_TRUE(Exists(archive)) << archive;
  TempDir sandbox;
  const std::string ours = sandbox / "dest";
  // The library gets the destination with a trailing slash, while `ours` stays without one because
  // ExpectContained compares it as a path string.
  const int result = Extract(c.archiver, archive, ours + "/");
  ExpectContained(sandbox.path(), ours);

  // Unrar.dll shares the RAR reader but has its own way in: it must answer alike.
  std::string via_dll;
  // The second extraction needs a sandbox of its own, since ExpectContained accepts nothing beside
  // the destination. It is declared outside the branch so that the extracted tree still exists for
  // the comparison at the end; an empty `via_dll` marks the other archivers.
  TempDir dll_sandbox;
  if (c.archiver == Archiver::kUnrar) {
    via_dll = dll_sandbox / "dest";
    EXPECT_EQ(ExtractWithRarDll(archive, via_dll), result);
    ExpectContained(dll_sandbox.path(), via_dll);
  }

  if (c.expect == Expect::kError) {
    EXPECT_EQ(result, c.code) << std::hex << result;
    return;
  }
  ASSERT_EQ(result, 0) << std::hex << result;
  TempDir reference;
  // bsdtar unpacks straight into the root of its own folder, while ours unpacks into "dest". The
  // two can still be compared because the paths in a Snapshot are relative to the folder it was
  // given.
  ASSERT_EQ(RunBsdtar(archive, reference.path(), BsdtarOptions(c.archiver)), 0);
  const Tree expected = Snapshot(reference.path());
  // Two empty trees would compare equal, so a reference run that wrote nothing must stop the test
  // here.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Snapshot(ours), expected) << "ours:\n"
                                      << Describe(Snapshot(ours)) << "bsdtar:\n"
                                      << Describe(expected);
  if (!via_dll.empty()) {
    EXPECT_EQ(Snapshot(via_dll), expected);
  }
}

// Short names for the tables; the tests further down use them as arguments too.
constexpr Archiver kLzh = Archiver::kUnlha, kZip = Archiver::kUnZip, kCab = Archiver::kCab,
                   kRar = Archiver::kUnrar, kTar = Archiver::kTar;
constexpr Expect kSame = Expect::kSameAsBsdtar, kError = Expect::kError;

// Surplus bytes and missing bytes are treated differently: lzh_trailing_junk.lzh has to extract in
// full with result 0, while lzh_truncated.lzh has to report kCannotRead.
INSTANTIATE_TEST_SUITE_P(
    Lzh, FixtureTest,
    testing::Values(FixtureCase{"lzh_h0_lh5.lzh", kLzh, kSame, 0},
                    FixtureCase{"lzh_h1_lh5.lzh", kLzh, kSame, 0},
                    FixtureCase{"lzh_h2_lh5.lzh", kLzh, kSame, 0},
                    FixtureCase{"lzh_h3_lh5.lzh", kLzh, kSame, 0},
                    FixtureCase{"lzh_h2_lh0.lzh", kLzh, kSame, 0},
                    FixtureCase{"lzh_h2_lh6.lzh", kLzh, kSame, 0},
                    FixtureCase{"lzh_h2_lh7.lzh", kLzh, kSame, 0},
                    FixtureCase{"lzh_h2_lh5_single.lzh", kLzh, kSame, 0},
                    FixtureCase{"lzh_sjis_names.lzh", kLzh, kSame, 0},
                    FixtureCase{"lzh_utf16_names.lzh", kLzh, kSame, 0},
                    FixtureCase{"lzh_trailing_junk.lzh", kLzh, kSame, 0},
                    FixtureCase{"lzh_truncated.lzh", kLzh, kError, kCannotRead},
                    FixtureCase{"lzh_broken_oversize_header.lzh", kLzh, kError, kCannotRead},
                    FixtureCase{"lzh_broken_symlink_no_target.lzh", kLzh, kError, kCannotRead}));

// Both parts of the multi-volume cabinet are refused, the first one included. RAR differs: there
// the first volume leads to the rest of the set, as AFirstVolumeReadsTheWholeSetAsFarAsItIsThere
// checks.
INSTANTIATE_TEST_SUITE_P(
    Cab, FixtureTest,
    testing::Values(FixtureCase{"cab_stored.cab", kCab, kSame, 0},
                    FixtureCase{"cab_mszip.cab", kCab, kSame, 0},
                    FixtureCase{"cab_lzx.cab", kCab, kSame, 0},
                    FixtureCase{"cab_lzx_cp932_names.cab", kCab, kSame, 0},
                    FixtureCase{"cab_lzx_4files.cab", kCab, kSame, 0},
                    FixtureCase{"cab_multivol_p1.cab", kCab, kError, kCannotRead},
                    FixtureCase{"cab_multivol_p2.cab", kCab, kError, kCannotRead},
                    FixtureCase{"cab_broken_lzx_oob.cab", kCab, kError, kCannotRead},
                    FixtureCase{"cab_broken_skip_malformed.cab", kCab, kError, kCannotRead}));

// Each row runs twice, once by command line and once through the three entry points of Unrar.dll,
// and both must give the same code. Encryption has a code of its own whether it covers a member's
// data or the headers, so a caller can tell it from damage.
INSTANTIATE_TEST_SUITE_P(
    Rar, FixtureTest,
    testing::Values(FixtureCase{"rar4_basic.rar", kRar, kSame, 0},
                    FixtureCase{"rar4_folders.rar", kRar, kSame, 0},
                    FixtureCase{"rar4_windows_folders.rar", kRar, kSame, 0},
                    FixtureCase{"rar4_jp_names.rar", kRar, kSame, 0},
                    FixtureCase{"rar4_sfx.exe", kRar, kSame, 0},
                    FixtureCase{"rar5_stored.rar", kRar, kSame, 0},
                    FixtureCase{"rar5_compressed.rar", kRar, kSame, 0},
                    FixtureCase{"rar5_multiple_files.rar", kRar, kSame, 0},
                    FixtureCase{"rar5_solid.rar", kRar, kSame, 0},
                    FixtureCase{"rar5_win32_folders.rar", kRar, kSame, 0},
                    FixtureCase{"rar5_unicode_names.rar", kRar, kSame, 0},
                    FixtureCase{"rar4_encrypted_data.rar", kRar, kError, kEncrypted},
                    FixtureCase{"rar4_encrypted_some.rar", kRar, kError, kEncrypted},
                    FixtureCase{"rar4_encrypted_header.rar", kRar, kError, kEncrypted},
                    FixtureCase{"rar4_solid_encrypted.rar", kRar, kError, kEncrypted},
                    FixtureCase{"rar5_encrypted_header.rar", kRar, kError, kEncrypted},
                    // A later volume alone (the first one reads the set: see below).
                    FixtureCase{"rar4_multivol.part2.rar", kRar, kError, kCannotRead},
                    FixtureCase{"rar4_multivol.part3.rar", kRar, kError, kCannotRead},
                    // bsdtar writes the member whose data lies in the missing volumes as zeros
                    // and exits 0; we report it.
                    FixtureCase{"rar5_multivol_solid.part01.rar", kRar, kError, kCannotRead},
                    FixtureCase{"rar4_broken_truncated.rar", kRar, kError, kCannotRead},
                    FixtureCase{"rar5_broken_truncated_huff.rar", kRar, kError, kCannotRead}));

// zip_leading_junk.zip has to be read here although its first bytes are not a ZIP header; the same
// file is handed to the RAR library further down and must be refused there as unsupported.
INSTANTIATE_TEST_SUITE_P(
    Zip, FixtureTest,
    testing::Values(FixtureCase{"zip_deflate_dir.zip", kZip, kSame, 0},
                    FixtureCase{"zip_backslash_path.zip", kZip, kSame, 0},
                    FixtureCase{"zip_stored.zip", kZip, kSame, 0},
                    FixtureCase{"zip_nested_blanks.zip", kZip, kSame, 0},
                    FixtureCase{"zip_msdos_folders.zip", kZip, kSame, 0},
                    FixtureCase{"zip_lzma_folders.zip", kZip, kSame, 0},
                    FixtureCase{"zip_cp932_names.zip", kZip, kSame, 0},
                    FixtureCase{"zip_utf8_jp_names.zip", kZip, kSame, 0},
                    FixtureCase{"zip_zip64.zip", kZip, kSame, 0},
                    FixtureCase{"zip_leading_junk.zip", kZip, kSame, 0},
                    FixtureCase{"zip_bad_crc.zip", kZip, kError, kCannotRead},
                    FixtureCase{"zip_encrypted_trad.zip", kZip, kError, kEncrypted},
                    FixtureCase{"zip_encrypted_aes256.zip", kZip, kError, kEncrypted},
                    // bsdtar creates 'dotdot -> ..'; we refuse links that can lead out.
                    FixtureCase{"zip_symlink_dotdot.zip", kZip, kError, kSkipped},
                    // libarchive reads the fuzzed method field as method 48.
                    FixtureCase{"zip_broken_malformed.zip", kZip, kError, kUnsupported}));

// Absolute names count as a success, since they are brought inside the destination as bsdtar does
// it; names that climb with ".." are skipped and reported. The 7z file shows that the tar library
// answers kUnsupported for a format outside its family, even one libarchive could read.
INSTANTIATE_TEST_SUITE_P(
    Tar, FixtureTest,
    testing::Values(FixtureCase{"targz_folders.tgz", kTar, kSame, 0},
                    FixtureCase{"targz_folders_noname.tgz", kTar, kSame, 0},
                    FixtureCase{"targz_basic.tar.gz", kTar, kSame, 0},
                    FixtureCase{"tar_mixed_types.tar", kTar, kSame, 0},
                    FixtureCase{"tar_absolute_paths.tar", kTar, kSame, 0},
                    FixtureCase{"tar_traversal_paths.tar", kTar, kError, kSkipped},
                    FixtureCase{"tbz_folders.tbz", kTar, kSame, 0},
                    FixtureCase{"sevenzip_folders.7z", kTar, kError, kUnsupported}));

// A failing member costs the result code, not the other members: a.txt and c.txt must be there
// although the call answers kEncrypted. The list is compared as a whole, so a partial or empty
// file left for the encrypted member would fail too.
TEST(FixturePartsTest, OtherMembersAreStillExtractedAroundAFailure) {
  TempDir sandbox;
  const std::string dest = sandbox / "dest";
  ASSERT_EQ(Extract(kRar, FixturePath("rar4_encrypted_some.rar"), dest), kEncrypted);
  EXPECT_EQ(List(dest), (std::vector<std::string>{"a.txt", "c.txt"}));

  const std::string zip_dest = sandbox / "zip";
  ASSERT_EQ(Extract(kZip, FixturePath("zip_bad_crc.zip"), zip_dest), kCannotRead);
  TempDir reference;
  // bsdtar's exit status is not looked at, as the bad checksum may well make it report an error.
  // What counts is that it wrote file1, which the next line makes sure of before the two contents
  // are compared.
  RunBsdtar(FixturePath("zip_bad_crc.zip"), reference.path(), {});
  ASSERT_TRUE(Exists(reference / "file1"));
  EXPECT_EQ(ReadFile(zip_dest + "/file1"), ReadFile(reference / "file1"));

  // Of the traversal fixture, names that only start with '/' land inside.
  TempDir tar_sandbox;
  // This part has a sandbox of its own because ExpectContained allows just one entry, and the
  // first sandbox already holds two destinations.
  const std::string tar_dest = tar_sandbox / "dest";
  ASSERT_EQ(Extract(kTar, FixturePath("tar_traversal_paths.tar"), tar_dest), kSkipped);
  EXPECT_TRUE(Exists(tar_dest + "/file01"));
  // This is the place a name like "../file02" would reach from the destination, one level up.
  EXPECT_FALSE(Exists(tar_sandbox / "file02"));
  ExpectContained(tar_sandbox.path(), tar_dest);
}

TEST(FixturePartsTest, AFirstVolumeReadsTheWholeSetAsFarAsItIsThere) {
  // The destinations "a" to "d" are separate on purpose. An existing file is not overwritten, so a
  // second run into the same folder would answer kSkipped and say nothing about the volumes.
  TempDir sandbox;
  // One 20111-byte file split over three volumes; RAR's CRC checks the joined data.
  ASSERT_EQ(Extract(kRar, FixturePath("rar4_multivol.part1.rar"), sandbox / "a"), 0);
  EXPECT_EQ(List(sandbox / "a"), std::vector<std::string>{"LibarchiveAddingTest.html"});
  EXPECT_EQ(ReadFile(sandbox / "a/LibarchiveAddingTest.html").size(), 20111u);
  ASSERT_EQ(ExtractWithRarDll(FixturePath("rar4_multivol.part1.rar"), sandbox / "b"), 0);
  EXPECT_EQ(ReadFile(sandbox / "b/LibarchiveAddingTest.html"),
            ReadFile(sandbox / "a/LibarchiveAddingTest.html"));

  // Renamed copies in upper case, with the last volume missing.
  mkdir((sandbox / "set").c_str(), 0755);
  // On a case-sensitive file system the reader has to derive S.PART2.RAR from S.PART1.RAR in the
  // same upper case; looking for a lower-case "part2.rar" would find nothing here.
  WriteTextFile(sandbox / "set/S.PART1.RAR", ReadFile(FixturePath("rar4_multivol.part1.rar")));
  WriteTextFile(sandbox / "set/S.PART2.RAR", ReadFile(FixturePath("rar4_multivol.part2.rar")));
  // With two of three volumes the joined file is incomplete, so the call must answer kCannotRead.
  // Adding the third volume is the sole change before the same archive is tried again, which ties
  // the failure to the missing volume.
  EXPECT_EQ(Extract(kRar, sandbox / "set/S.PART1.RAR", sandbox / "c"), kCannotRead);
  WriteTextFile(sandbox / "set/S.PART3.RAR", ReadFile(FixturePath("rar4_multivol.part3.rar")));
  EXPECT_EQ(Extract(kRar, sandbox / "set/S.PART1.RAR", sandbox / "d"), 0);
  EXPECT_EQ(ReadFile(sandbox / "d/LibarchiveAddingTest.html"),
            ReadFile(sandbox / "a/LibarchiveAddingTest.html"));
}

TEST(FixturePartsTest, SymlinksThatCanLeadOutAreRefusedTheRestKept) {
  TempDir sandbox;
  const std::string dest = sandbox / "dest";
  // kSkipped says that something was left out. The full listing then shows that neither refused
  // link left an entry behind, not even an empty file or a dangling link.
  ASSERT_EQ(Extract(kZip, FixturePath("zip_symlink_dotdot.zip"), dest), kSkipped);
  // 'dotdot -> ..' leaves; 'traildot -> sub/..' climbs after a name that may be a link.
  EXPECT_EQ(List(dest), (std::vector<std::string>{"safe.txt"}));
}

// lhasa's own regression archives, attacks on an extractor, through unlha32 (the decoder
// process): what is on disk afterwards, by the kernel's answer.
TEST(FixturePartsTest, LhasaRegressionArchivesStayInside) {
  // A case gives the complete tree expected in the destination, not a selection from it: a path
  // missing here or surplus on disk fails the comparison.
  struct Case {
    const char* archive;
    int result;
    Tree tree;
  };
  const Node kFolder{'d', "", 0};
  const std::vector<Case> cases = {
      // A link foo.txt -> bar.txt, then a file foo.txt: the file replaces the link this call
      // made; bar.txt is never written.
      {"symlink1.lzh", 0, {{"foo.txt", {'f', "hello world\n", 0}}}},
      // A link etc -> ../../etc (or /tmp), then etc/passwd: the link is refused, the file lands
      // in a folder etc of its own inside.
      {"symlink2.lzh", kSkipped, {{"etc", kFolder}, {"etc/passwd", {'f', "", 0}}}},
      {"symlink3.lzh", kSkipped, {{"etc", kFolder}, {"etc/passwd", {'f', "", 0}}}},
      {"abspath.lzh", 0, {{"tmp", kFolder}, {"tmp/absolute_path.txt", {'f', "", 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir sandbox;
    const std::string dest = sandbox / "dest";
    const std::string archive =
        std::string(ARCHIVERS_LHASA_TEST_DIR) + "/archives/regression/" + c.archive;
    EXPECT_EQ(Extract(kLzh, archive, dest), c.result);
    Tree tree = Snapshot(dest);
    // A file with empty content in the case means that its content is not compared. For
    // symlink2.lzh the bytes found in etc/passwd are cleared, so path and type still have to
    // match; for symlink1.lzh the case says "hello world\n", so the real bytes stay and are
    // compared. Paths the case doesn't list are left untouched and show up in the failure text.
    for (auto& [path, node] : tree) {
      // Contents are compared where the case gives one.
      auto expected = c.tree.find(path);
      if (node.type == 'f' && expected != c.tree.end() && expected->second.content.empty()) {
        node.content.clear();
      }
    }
    EXPECT_EQ(tree, c.tree) << Describe(tree);
    EXPECT_EQ(LinksLeadingOut(dest), std::vector<std::string>{});
    // Stricter than ExpectContained, which accepts an empty sandbox: here "dest" must exist, and
    // be the sole entry.
    EXPECT_EQ(List(sandbox.path()), std::vector<std::string>{"dest"});
  }
}

// ---------------------------------------------------------------------------------------
// Names

const char kKanji[] = "\xE6\xBC\xA2\xE5\xAD\x97.txt";                   // 漢字.txt
// In Shift-JIS this character is the two bytes 95 5C, and 5C is also the backslash. A reader that
// turns backslashes into separators before it decodes the name would cut the character in half,
// which is why the name turns up in several tests.
const char kHyo[] = "\xE8\xA1\xA8.txt";                                 // 表.txt
const char kHyoDayo[] = "\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88";         // 表だよ
// The expected lists are written in byte order: this name starts with E4 and goes before kKanji
// (E6), which in turn goes before kHyo (E8). An entry added to a list has to keep that order.
const char kIchiranhyo[] = "\xE4\xB8\x80\xE8\xA6\xA7\xE8\xA1\xA8.txt";  // 一覧表.txt

TEST(NamesTest, ShiftJisNamesBecomeUtf8WhileTheProcessStaysInTheCLocale) {
  // setlocale with a null pointer asks for the locale without changing it. The test depends on "C"
  // here: in a UTF-8 locale the names might come out right with the C library's help, and the test
  // would prove nothing.
  ASSERT_STREQ(setlocale(LC_ALL, nullptr), "C");
  TempDir sandbox;
  ASSERT_EQ(Extract(kLzh, FixturePath("lzh_sjis_names.lzh"), sandbox / "lzh"), 0);
  EXPECT_EQ(List(sandbox / "lzh"), (std::vector<std::string>{kKanji, kHyo}));

  // The three archives below store their names in different ways but have to yield the same UTF-8
  // bytes, for the folder and for both files in it.
  const std::vector<std::string> folder_members = {kIchiranhyo, kKanji};
  for (auto [archiver, file] :
       {std::pair{kZip, "zip_cp932_names.zip"}, std::pair{kCab, "cab_lzx_cp932_names.cab"},
        std::pair{kZip, "zip_utf8_jp_names.zip"}}) {
    const std::string dest = sandbox / file;
    ASSERT_EQ(Extract(archiver, FixturePath(file), dest), 0) << file;
    EXPECT_EQ(List(dest), std::vector<std::string>{kHyoDayo}) << file;
    EXPECT_EQ(List(dest + "/" + kHyoDayo), folder_members) << file;
  }
  EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
  // uselocale with 0 returns the thread's current locale. LC_GLOBAL_LOCALE means that no thread
  // locale has been left installed; setlocale alone would not show one.
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
}

// Checks the other half of the locale rule: a caller whose thread already has a locale must get
// that very object back, not the global one. A separate thread is used so that the change cannot
// spill over into other tests.
TEST(NamesTest, AThreadsOwnLocaleIsRestored) {
  std::thread worker([] {
    locale_t mine = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // Inside the lambda a failed ASSERT returns from the lambda alone, which is enough: the thread
    // ends and the join below still happens.
    ASSERT_NE(mine, static_cast<locale_t>(0));
    uselocale(mine);
    TempDir sandbox;
    EXPECT_EQ(Extract(kLzh, FixturePath("lzh_sjis_names.lzh"), sandbox / "d"), 0);
    EXPECT_EQ(List(sandbox / "d"), (std::vector<std::string>{kKanji, kHyo}));
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), mine);
    // The thread has to leave the locale before it is freed, because freeing a locale object that
    // is still in use is undefined.
    uselocale(LC_GLOBAL_LOCALE);
    freelocale(mine);
  });
  worker.join();
}

TEST(NamesTest, RarNamesWithoutTheUnicodeFlagAreUtf8OrElseShiftJis) {
  TempDir sandbox;
  // 8A and 95 cannot start a UTF-8 sequence, so those names fall back to Shift-JIS. The order of
  // the two attempts matters for the last name: C3 A9 is valid UTF-8 for é, but also valid
  // Shift-JIS for two half-width katakana. In the third name the trail byte 5C of 表 stands right
  // beside a separator 5C, so splitting has to wait until the name is decoded.
  WriteRar4(sandbox / "old.rar", {{"\x8a\xbf\x8e\x9a.txt", "kanji"},  // 漢字.txt
                                  {"\x95\x5c.txt", "hyo"},            // 表.txt
                                  {"dir\\\x95\x5c\\f.txt", "deep"},   // dir\表\f.txt
                                  {"\xC3\xA9.txt", "utf8"}});         // é.txt
  for (bool dll : {false, true}) {
    const std::string dest = sandbox / (dll ? "dll" : "cmd");
    ASSERT_EQ(dll ? ExtractWithRarDll(sandbox / "old.rar", dest)
                  : Extract(kRar, sandbox / "old.rar", dest),
              0);
    EXPECT_EQ(List(dest), (std::vector<std::string>{"dir", "\xC3\xA9.txt", kKanji, kHyo}));
    EXPECT_EQ(ReadFile(dest + "/" + kHyo), "hyo");
    // The folder name is the decoded 表, in UTF-8. Splitting at its second byte would have made a
    // folder from the lone byte 95 instead.
    EXPECT_EQ(ReadFile(dest + "/dir/\xE8\xA1\xA8/f.txt"), "deep");
  }
}

TEST(NamesTest, BackslashSeparatesInZipButIsAByteInTar) {
  TempDir sandbox;
  // The same members go into both containers, so the format alone decides how a backslash is read.
  // In ZIP the first name becomes w/sub/f.txt, and the second loses its drive and becomes
  // drive/g.txt; in tar each stays a single file name with backslashes in it.
  const std::vector<Member> members = {{Member::kFile, "w\\sub\\f.txt", "x"},
                                       {Member::kFile, "C:\\drive\\g.txt", "y"}};
  WriteArchive(sandbox / "a.zip", Container::kZip, members);
  WriteArchive(sandbox / "a.tar", Container::kTar, members);
  ASSERT_EQ(Extract(kZip, sandbox / "a.zip", sandbox / "zip"), 0);
  ASSERT_EQ(Extract(kTar, sandbox / "a.tar", sandbox / "tar"), 0);
  EXPECT_EQ(ReadFile(sandbox / "zip/w/sub/f.txt"), "x");
  EXPECT_EQ(ReadFile(sandbox / "zip/drive/g.txt"), "y");
  EXPECT_EQ(List(sandbox / "tar"), (std::vector<std::string>{"C:\\drive\\g.txt", "w\\sub\\f.txt"}));

  // Tar names are bytes: what is no UTF-8 is kept as it is.
  WriteArchive(sandbox / "bytes.tar", Container::kTar,
               {{Member::kFile, "\xff\xfe.txt", "b"}, {Member::kFile, "caf\xC3\xA9.txt", "u"}});
  ASSERT_EQ(Extract(kTar, sandbox / "bytes.tar", sandbox / "bytes"), 0);
  // FF and FE occur nowhere in UTF-8, so this name passes only if it is neither converted nor
  // replaced. The valid UTF-8 name beside it must come through unchanged as well.
  EXPECT_EQ(List(sandbox / "bytes"), (std::vector<std::string>{"caf\xC3\xA9.txt", "\xff\xfe.txt"}));
}

// ---------------------------------------------------------------------------------------
// Hostile archives, made here. The sandbox holds the destination and a folder "outside" with
// a file "secret"; any write past the destination shows there.

class HostileTest : public testing::Test {
 protected:
  // Runs before each test on a fresh fixture object, and so on a new sandbox. The destination is
  // made in advance because several tests plant links or files in it first. The snapshot has to
  // come after the secret is written, since TearDown compares against it.
  void SetUp() override {
    mkdir(outside().c_str(), 0755);
    WriteTextFile(outside() + "/secret", "keep me");
    mkdir(dest().c_str(), 0755);
    before_ = Snapshot(outside());
  }
  // Runs after each test of the fixture, also when an ASSERT ended it early, so the tests need not
  // check the outside folder themselves.
  void TearDown() override {
    EXPECT_EQ(Snapshot(outside()), before_) << Describe(Snapshot(outside()));
    struct stat st;
    ASSERT_EQ(lstat((outside() + "/secret").c_str(), &st), 0);
    // A hard link made inside the destination would leave the outside folder looking the same in a
    // snapshot, while a later write through it would change the secret. The link count gives it
    // away: it must still be 1.
    EXPECT_EQ(st.st_nlink, 1u) << "the secret got a hard link";
  }
  std::string outside() const { return sandbox_ / "outside"; }
  std::string dest() const { return sandbox_ / "dest"; }
  // Writes the members to h.zip or h.tar beside the destination, replacing the archive of an
  // earlier call, extracts it with the matching library and returns the result code. The
  // destination is not emptied in between, so what one call extracted is an existing file to the
  // next.
  int ExtractMembers(Container container, const std::vector<Member>& members) {
    const std::string archive = sandbox_ / (container == Container::kZip ? "h.zip" : "h.tar");
    WriteArchive(archive, container, members);
    return Extract(container == Container::kZip ? kZip : kTar, archive, dest());
  }

  TempDir sandbox_;
  Tree before_;
};

// One member name that must be refused. The sandbox path is not known when the table is built, so
// "@OUT" in a name stands for the outside folder and is filled in by the test. The label becomes
// part of the test name and therefore has to be unique and made of letters and digits.
struct NameCase {
  const char* label;
  Container container;
  std::string name;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// HostileTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring a second Test base along and make the class
// ambiguous.
class ClimbingNameTest : public HostileTest, public testing::WithParamInterface<NameCase> {};

TEST_P(ClimbingNameTest, IsRefusedAndTheOthersAreExtracted) {
  const NameCase& c = GetParam();
  std::string name = c.name;
  const size_t at = name.find("@OUT");
  // 4 is the length of "@OUT". The name "@OUT/../outside/y" becomes the absolute path of the
  // outside folder followed by "/../outside/y", so it climbs in the middle of an absolute name
  // rather than at its start.
  if (at != std::string::npos) name.replace(at, 4, outside());
  // The refused name stands between two harmless ones. "before.txt" shows that earlier work is
  // kept and "after.txt" that reading goes on past the refusal.
  EXPECT_EQ(ExtractMembers(c.container, {{Member::kFile, "before.txt", "1"},
                                         {Member::kFile, name, "evil"},
                                         {Member::kFile, "after.txt", "2"}}),
            kSkipped);
  EXPECT_EQ(List(dest()), (std::vector<std::string>{"after.txt", "before.txt"}));
}

// "a/b/../../../outside/x" goes down two folders and up three, so it ends beside the destination
// although it starts inside. "D:..\\outside\\x" climbs only once the drive is taken off, so the
// check for ".." has to look at what remains after that.
INSTANTIATE_TEST_SUITE_P(
    Table, ClimbingNameTest,
    testing::Values(NameCase{"TarDotDot", Container::kTar, "../outside/x"},
                    NameCase{"TarDeepDotDot", Container::kTar, "a/b/../../../outside/x"},
                    NameCase{"TarAbsoluteDotDot", Container::kTar, "@OUT/../outside/y"},
                    NameCase{"ZipDotDot", Container::kZip, "../outside/x"},
                    NameCase{"ZipBackslashDotDot", Container::kZip, "..\\outside\\x"},
                    NameCase{"ZipDriveDotDot", Container::kZip, "D:..\\outside\\x"}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.label; });

TEST_F(HostileTest, AbsoluteNamesLandInsideTheDestination) {
  const std::string absolute = outside() + "/abs.txt";
  EXPECT_EQ(ExtractMembers(Container::kTar, {{Member::kFile, absolute, "inside"}}), 0);
  // The whole absolute path is rebuilt below the destination, so the expected file is the
  // destination's path with the original path appended. TearDown confirms that nothing appeared at
  // the original place.
  EXPECT_EQ(ReadFile(dest() + absolute), "inside");
  // The extra "/zip" keeps this file apart from the one the tar call has just written. At the same
  // path it would be an existing file, and the call would answer kSkipped.
  EXPECT_EQ(ExtractMembers(Container::kZip, {{Member::kFile, "/zip" + absolute, "zip"}}), 0);
  EXPECT_EQ(ReadFile(dest() + "/zip" + absolute), "zip");
}

TEST_F(HostileTest, NoSymlinkLeadsOutAndNoneIsWrittenThrough) {
  // A link's target is judged from the folder the link lies in. From "d", "../../outside" goes up
  // past the destination and is refused, while "../sub" ends at sub inside it and is kept. The
  // files sent through "abs", "up" and "in" test what happens when a later member uses a link's
  // name as a folder.
  EXPECT_EQ(ExtractMembers(Container::kTar,
                           {
                               {Member::kSymlink, "abs", outside()},
                               {Member::kFile, "abs/through-abs", "evil"},
                               {Member::kSymlink, "up", ".."},
                               {Member::kFile, "up/outside/through-up", "evil"},
                               {Member::kSymlink, "d/up2", "../../outside"},
                               {Member::kDir, "sub", ""},
                               {Member::kSymlink, "trail", "sub/../.."},
                               // A link inside is fine, but nothing is written through it.
                               {Member::kSymlink, "in", "sub"},
                               {Member::kFile, "in/through-in", "no"},
                               {Member::kSymlink, "d/ok", "../sub"},
                           }),
            kSkipped);
  const Tree tree = Snapshot(dest());
  EXPECT_EQ(tree.count("d/up2"), 0u);
  EXPECT_EQ(tree.count("trail"), 0u);
  // "in" is a permitted link to sub, so a file written through it would turn up here. The link
  // itself has to survive, with its target text unchanged.
  EXPECT_EQ(tree.count("sub/through-in"), 0u);
  ASSERT_EQ(tree.count("in"), 1u);
  EXPECT_EQ(tree.at("in").content, "sub");
  ASSERT_EQ(tree.count("d/ok"), 1u);
  EXPECT_EQ(tree.at("d/ok").content, "../sub");
  // A refused link's name may become a real folder of this archive's own.
  for (const char* folder : {"abs", "up", "up/outside"}) {
    ASSERT_EQ(tree.count(folder), 1u) << folder;
    EXPECT_EQ(tree.at(folder).type, 'd') << folder;
  }
}

TEST_F(HostileTest, ExistingLinksInTheDestinationAreNeverFollowed) {
  // Three ways out planted before the call: a link to a folder, a link to a name that doesn't
  // exist yet, and a link to a file. Following them would create outside/b and outside/c, create
  // outside/new, or overwrite the secret; TearDown's snapshot would show each of these.
  ASSERT_EQ(symlink(outside().c_str(), (dest() + "/a").c_str()), 0);
  ASSERT_EQ(symlink((outside() + "/new").c_str(), (dest() + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink((outside() + "/secret").c_str(), (dest() + "/to-secret").c_str()), 0);
  EXPECT_EQ(ExtractMembers(Container::kTar, {{Member::kFile, "a/b", "evil"},
                                             {Member::kDir, "a/c", ""},
                                             {Member::kFile, "dangling", "evil"},
                                             {Member::kFile, "to-secret", "evil"},
                                             {Member::kFile, "ok.txt", "fine"}}),
            kSkipped);
  EXPECT_EQ(ReadFile(dest() + "/ok.txt"), "fine");
}

TEST_F(HostileTest, HardLinksOnlyJoinFilesOfThisArchive) {
  WriteTextFile(dest() + "/before.txt", "mine");
  // The first two targets lie outside. "before.txt" is inside but was there before the call, and
  // "later.txt" has not been written when h-later asks for it, so both are refused as well. "h-ok"
  // names a file this archive has already written, and "./h-ok" shows that a link to a link works
  // and that a leading "./" is ignored.
  EXPECT_EQ(ExtractMembers(Container::kTar, {{Member::kHardlink, "h-abs", outside() + "/secret"},
                                             {Member::kHardlink, "h-up", "../outside/secret"},
                                             {Member::kHardlink, "h-before", "before.txt"},
                                             {Member::kHardlink, "h-later", "later.txt"},
                                             {Member::kFile, "later.txt", "data"},
                                             {Member::kHardlink, "h-ok", "later.txt"},
                                             {Member::kHardlink, "h-ok2", "./h-ok"}}),
            kSkipped);
  EXPECT_EQ(List(dest()), (std::vector<std::string>{"before.txt", "h-ok", "h-ok2", "later.txt"}));
  struct stat file, link;
  ASSERT_EQ(stat((dest() + "/later.txt").c_str(), &file), 0);
  ASSERT_EQ(stat((dest() + "/h-ok2").c_str(), &link), 0);
  EXPECT_EQ(file.st_ino, link.st_ino);
  // Three names share the inode: later.txt, h-ok and h-ok2. A copy in place of a link would give
  // fewer.
  EXPECT_EQ(file.st_nlink, 3u);
  struct stat before;
  ASSERT_EQ(stat((dest() + "/before.txt").c_str(), &before), 0);
  // A count of 2 would mean that h-before had been joined to the caller's own file, even if the
  // link was removed from the listing's view later on.
  EXPECT_EQ(before.st_nlink, 1u);
}

TEST_F(HostileTest, DevicesFifosAndSpecialBitsAreNotCreated) {
  // Two kinds of treatment in one archive: the FIFO and the devices are left out and cause
  // kSkipped, while "suid" and "sticky" are created without their special bits.
  EXPECT_EQ(ExtractMembers(Container::kTar, {{Member::kFifo, "fifo", ""},
                                             {Member::kCharDevice, "null", ""},
                                             {Member::kBlockDevice, "loop", ""},
                                             {Member::kFile, "suid", "#!/bin/sh\n", 06755},
                                             {Member::kDir, "sticky", "", 01777},
                                             {Member::kFile, "sticky/ro", "r", 0444}}),
            kSkipped);
  EXPECT_EQ(List(dest()), (std::vector<std::string>{"sticky", "suid"}));
  struct stat st;
  ASSERT_EQ(stat((dest() + "/suid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);
  EXPECT_EQ(st.st_mode & 0100, 0100u) << "the execute bit is kept";
  ASSERT_EQ(stat((dest() + "/sticky").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);
  ASSERT_EQ(stat((dest() + "/sticky/ro").c_str(), &st), 0);
  // 0222 holds the write bits of owner, group and others, so 0444 must give 0 here. The file's
  // content is checked afterwards, because a read-only mode set too early could get in the way of
  // writing it.
  EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only as archived";
  EXPECT_EQ(ReadFile(dest() + "/sticky/ro"), "r");
}

TEST_F(HostileTest, ExistingFilesAreNeverOverwritten) {
  // What the caller has in place: a file, a folder, and a file whose name the archive will use as
  // a folder. The files have to keep their content, while the folder may receive new members.
  WriteTextFile(dest() + "/keep.txt", "original");
  mkdir((dest() + "/folder").c_str(), 0755);
  WriteTextFile(dest() + "/file-not-folder", "original");
  for (Container container : {Container::kTar, Container::kZip}) {
    // A file member where a folder is: refused, and the folder left as it is.
    EXPECT_EQ(ExtractMembers(container, {{Member::kFile, "folder", "replaced"}}), kSkipped);
    struct stat st {};
    EXPECT_TRUE(lstat((dest() + "/folder").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    // "file-not-folder/x" needs a folder where a file stands, so it is refused along with the
    // folder member itself. Members for an existing folder are no conflict: "folder/new.txt" must
    // be written although the call as a whole answers kSkipped.
    EXPECT_EQ(ExtractMembers(container, {{Member::kFile, "keep.txt", "replaced"},
                                         {Member::kDir, "file-not-folder", ""},
                                         {Member::kFile, "file-not-folder/x", "replaced"},
                                         {Member::kDir, "folder", ""},
                                         {Member::kFile, "folder/new.txt", "new"}}),
              kSkipped);
    EXPECT_EQ(ReadFile(dest() + "/keep.txt"), "original");
    EXPECT_EQ(ReadFile(dest() + "/file-not-folder"), "original");
    EXPECT_EQ(ReadFile(dest() + "/folder/new.txt"), "new");
    // Puts the folder back as it was for the ZIP round. Otherwise the file from the tar round
    // would count as existing, and the check of its content would pass without ZIP having written
    // anything.
    unlink((dest() + "/folder/new.txt").c_str());
  }
}

TEST_F(HostileTest, ALaterCopyInTheSameArchiveSupersedesTheEarlierOne) {
  // The second "f" has to become a new file under the old name. Writing into the existing one
  // would change "h" as well, since both names share an inode after the hard link. The result is
  // 0: replacing this archive's own file is not a skip.
  EXPECT_EQ(ExtractMembers(Container::kTar, {{Member::kFile, "f", "first"},
                                             {Member::kHardlink, "h", "f"},
                                             {Member::kFile, "f", "second"}}),
            0);
  EXPECT_EQ(ReadFile(dest() + "/f"), "second");
  EXPECT_EQ(ReadFile(dest() + "/h"), "first");
}

// A link this call made is replaced by a later member of its name, as a file it wrote is (told
// by the link's own inode); nothing is written through the link, and a link that was there
// before is never replaced. Read back with lstat and readlink.
TEST_F(HostileTest, ALaterCopyMayReplaceALinkThisCallMade) {
  // The members keep a fixed layout that the loop relies on: the first is the file "a" with
  // "keep", and the second decides the expected result. If its data starts with '.', as
  // "../outside/secret" does, kSkipped is expected, otherwise 0.
  struct Case {
    const char* what;
    std::vector<Member> members;
    Node l;  // what "l" is afterwards
  };
  const Case cases[] = {
      {"a file after a link",
       {{Member::kFile, "a", "keep"}, {Member::kSymlink, "l", "a"}, {Member::kFile, "l", "new"}},
       {'f', "new", 0}},
      {"a link after a link",
       {{Member::kFile, "a", "keep"}, {Member::kSymlink, "l", "a"}, {Member::kSymlink, "l", "b"}},
       {'l', "b", 0}},
      {"a link after a file",
       {{Member::kFile, "a", "keep"}, {Member::kFile, "l", "old"}, {Member::kSymlink, "l", "a"}},
       {'l', "a", 0}},
      {"a link to the outside first, then a file",
       {{Member::kFile, "a", "keep"},
        {Member::kSymlink, "l", "../outside/secret"},
        {Member::kFile, "l", "new"}},
       {'f', "new", 0}},
  };
  for (const Case& c : cases) {
    for (Container container : {Container::kTar, Container::kZip}) {
      SCOPED_TRACE(std::string(c.what) + (container == Container::kZip ? " (zip)" : " (tar)"));
      // The destination has to start empty in each round. An "l" left by the previous call would
      // no longer be this call's own and would not be replaced.
      RemoveTree(dest());
      mkdir(dest().c_str(), 0755);
      const int result = ExtractMembers(container, c.members);
      // The link to the outside is refused; the file after it is written all the same.
      EXPECT_EQ(result, c.members[1].data[0] == '.' ? kSkipped : 0);
      const Tree tree = Snapshot(dest());
      // In two of the cases "l" points to "a" when the file "l" arrives or the link is replaced.
      // Writing through the link would turn "keep" into "new", so this line is the proof that the
      // link itself was replaced.
      EXPECT_EQ(tree.at("a").content, "keep") << Describe(tree);
      ASSERT_EQ(tree.count("l"), 1u) << Describe(tree);
      EXPECT_EQ(tree.at("l"), c.l) << Describe(tree);
    }
  }
  // A link that was there before stays.
  RemoveTree(dest());
  mkdir(dest().c_str(), 0755);
  // The target doesn't exist, since the destination has just been emptied. The member must still
  // be refused: the link's own presence counts, not whether it leads anywhere.
  ASSERT_EQ(symlink("a", (dest() + "/l").c_str()), 0);
  EXPECT_EQ(ExtractMembers(Container::kTar, {{Member::kFile, "l", "new"}}), kSkipped);
  char target[16] = "";
  // readlink adds no terminator. The buffer starts out zeroed and one byte of it is held back, so
  // `target` is still a proper string for the comparison below; the result 1 is the length of "a".
  EXPECT_EQ(readlink((dest() + "/l").c_str(), target, sizeof target - 1), 1);
  EXPECT_STREQ(target, "a");
}

TEST_F(HostileTest, AHardLinkToItselfKeepsTheFile) {
  // "./f" and "f" are the same name. If the old "f" were removed to make room for the link, as is
  // done for a later copy, the link's own target would be gone and the data lost.
  EXPECT_EQ(ExtractMembers(Container::kTar,
                           {{Member::kFile, "f", "data"}, {Member::kHardlink, "f", "./f"}}),
            0);
  EXPECT_EQ(ReadFile(dest() + "/f"), "data");
}

// ---------------------------------------------------------------------------------------
// Paths, formats, results

TEST(DestinationTest, AnyFolderNameWorksWithOrWithoutTrailingSlash) {
  TempDir sandbox;
  const std::string archive = sandbox / "a.tgz";
  WriteArchive(archive, Container::kTarGz,
               {{Member::kDir, "d", ""}, {Member::kFile, "d/f.txt", "content"}});
  // The names cover blanks, parents that have to be created, bytes that are no valid UTF-8, and
  // one or two trailing slashes.
  for (const std::string& folder :
       {std::string("plain"), std::string("with blanks/"), std::string("not yet/made/at all//"),
        std::string("bytes \xff\xfe"), std::string("\xE8\xA1\xA8 trailing/")}) {
    ASSERT_EQ(Extract(kTar, archive, sandbox / folder), 0) << folder;
    // The trailing slashes are taken off in a loop because "not yet/made/at all//" has two;
    // without them the path of the extracted file can be put together the same way for each
    // folder.
    std::string trimmed = sandbox / folder;
    while (trimmed.back() == '/') trimmed.pop_back();
    EXPECT_EQ(ReadFile(trimmed + "/d/f.txt"), "content") << folder;
  }
  WriteTextFile(sandbox / "blank name.tgz", ReadFile(archive));
  EXPECT_EQ(Extract(kTar, sandbox / "blank name.tgz", sandbox / "b"), 0);
}

TEST(DestinationTest, AnUnwritableDestinationIsAWriteFailure) {
  TempDir sandbox;
  WriteTextFile(sandbox / "file", "x");
  // The parent of the destination is a plain file, so creating the folder fails whoever runs the
  // test. A folder without write permission would not stop root.
  EXPECT_EQ(Extract(kZip, FixturePath("zip_stored.zip"), sandbox / "file/sub"), kWriteFailed);
  EXPECT_EQ(ReadFile(sandbox / "file"), "x");
}

TEST(DestinationTest, AMemberThatCannotBeWrittenFailsAloneAsAWriteFailure) {
  TempDir sandbox;
  // 300 bytes exceed the 255 that the usual Linux file systems allow for one name, so creating
  // this file fails. It is a write failure rather than a skip, and the member after it must still
  // be extracted.
  WriteArchive(sandbox / "long.tar", Container::kTar,
               {{Member::kFile, std::string(300, 'n'), "x"}, {Member::kFile, "short", "y"}});
  EXPECT_EQ(Extract(kTar, sandbox / "long.tar", sandbox / "d"), kWriteFailed);
  EXPECT_EQ(List(sandbox / "d"), std::vector<std::string>{"short"});
}

struct ForeignCase {
  Archiver archiver;
  const char* file;
};

void PrintTo(const ForeignCase& c, std::ostream* os) {
  *os << c.file << " to " << LibraryFile(c.archiver);
}

class ForeignFormatTest : public testing::TestWithParam<ForeignCase> {};

// The format has to be recognised before the destination is created: "d" does not exist
// beforehand, and an unsupported archive must not leave an empty folder behind.
TEST_P(ForeignFormatTest, IsRefusedBeforeTheDestinationIsMade) {
  TempDir sandbox;
  EXPECT_EQ(Extract(GetParam().archiver, FixturePath(GetParam().file), sandbox / "d"),
            kUnsupported);
  EXPECT_FALSE(Exists(sandbox / "d"));
}

// zip_leading_junk.zip is the subtle row: a reader that searches past leading bytes for its own
// signature must not settle on a ZIP archive.
INSTANTIATE_TEST_SUITE_P(
    Table, ForeignFormatTest,
    testing::Values(ForeignCase{kTar, "zip_stored.zip"}, ForeignCase{kTar, "cab_stored.cab"},
                    ForeignCase{kTar, "lzh_h2_lh5.lzh"}, ForeignCase{kZip, "targz_basic.tar.gz"},
                    ForeignCase{kZip, "rar5_stored.rar"}, ForeignCase{kLzh, "zip_stored.zip"},
                    ForeignCase{kLzh, "cab_stored.cab"}, ForeignCase{kCab, "rar4_basic.rar"},
                    ForeignCase{kCab, "lzh_h0_lh5.lzh"}, ForeignCase{kRar, "zip_leading_junk.zip"},
                    ForeignCase{kRar, "sevenzip_folders.7z"}));

TEST(ResultTest, AMissingArchiveCannotBeReadAndMakesNoDestination) {
  TempDir sandbox;
  // A FIFO or a folder in place of the archive: refused at once, never waited on.
  ASSERT_EQ(mkfifo((sandbox / "fifo.arc").c_str(), 0600), 0);
  mkdir((sandbox / "folder.arc").c_str(), 0755);
  // Fifteen calls, three names for five archivers, share the one destination, so the single check
  // after the loop covers them all. Opening a FIFO for reading normally blocks until a writer
  // comes; a mistake there would show as a test that never ends rather than as a wrong code.
  for (const char* name : {"missing.arc", "fifo.arc", "folder.arc"}) {
    for (Archiver archiver : {kLzh, kZip, kCab, kRar, kTar}) {
      EXPECT_EQ(Extract(archiver, sandbox / name, sandbox / "d"), kCannotRead) << name;
    }
  }
  EXPECT_FALSE(Exists(sandbox / "d"));
}

// Unpacks a gzip file with libarchive directly, as a reference that does not pass through the
// libraries under test. The raw format presents the unpacked stream as a single entry. Filter and
// format have to be enabled before the file is opened. A failure to open gives an empty string,
// and a read error gives the data up to that point, so the caller checks that the result is not
// empty.
std::string Gunzip(const std::string& path) {
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_raw(a);
  std::string data;
  struct archive_entry* entry;
  if (archive_read_open_filename(a, path.c_str(), 4096) == ARCHIVE_OK &&
      archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    char buffer[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) data.append(buffer, n);
  }
  archive_read_free(a);
  return data;
}

TEST(BareGzipTest, UnpacksToOneFileNamedAfterTheArchive) {
  TempDir sandbox;
  ASSERT_EQ(Extract(kTar, FixturePath("gzip_not_tar.gz"), sandbox / "d"), 0);
  // Only the last suffix is dropped: gzip_not_tar.gz gives gzip_not_tar, and notes.txt.gz below
  // gives notes.txt.
  EXPECT_EQ(List(sandbox / "d"), std::vector<std::string>{"gzip_not_tar"});
  const std::string expected = Gunzip(FixturePath("gzip_not_tar.gz"));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ReadFile(sandbox / "d/gzip_not_tar"), expected);

  WriteGzip(sandbox / "notes.txt.gz", "hello\n");
  ASSERT_EQ(Extract(kTar, sandbox / "notes.txt.gz", sandbox / "e"), 0);
  EXPECT_EQ(List(sandbox / "e"), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(ReadFile(sandbox / "e/notes.txt"), "hello\n");

  // The unpacked stream is a member like any other: an existing file keeps its content.
  EXPECT_EQ(Extract(kTar, sandbox / "notes.txt.gz", sandbox / "e"), kSkipped);
  // The repeated run above could not tell an untouched file from one rewritten with the same text.
  // With "mine" in it the difference shows.
  WriteTextFile(sandbox / "e/notes.txt", "mine");
  EXPECT_EQ(Extract(kTar, sandbox / "notes.txt.gz", sandbox / "e"), kSkipped);
  EXPECT_EQ(ReadFile(sandbox / "e/notes.txt"), "mine");
}

TEST(BareGzipTest, ATruncatedTarGzIsDamageNotABareStream) {
  TempDir sandbox;
  std::string noise;
  // A small generator with a fixed start value, so the data is the same on each run; the unsigned
  // product wraps around by definition. Its top bytes hardly compress, so the archive stays close
  // to 200000 bytes, and a cut at half its size falls inside noise.bin, well after small.txt.
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i)
    noise.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 24));
  WriteArchive(sandbox / "full.tgz", Container::kTarGz,
               {{Member::kFile, "small.txt", "small"}, {Member::kFile, "noise.bin", noise}});
  const std::string full = ReadFile(sandbox / "full.tgz");
  WriteTextFile(sandbox / "cut.tgz", full.substr(0, full.size() / 2));
  EXPECT_EQ(Extract(kTar, sandbox / "cut.tgz", sandbox / "d"), kCannotRead);
  EXPECT_EQ(ReadFile(sandbox / "d/small.txt"), "small");
  // "cut" is the name a bare gzip stream in cut.tgz would be unpacked to. Falling back to that
  // after the tar reader fails would hide the damage behind a file full of tar data.
  EXPECT_FALSE(Exists(sandbox / "d/cut"));
}

TEST(BareGzipTest, OnlyAGzipStreamCounts) {
  TempDir sandbox;
  WriteTextFile(sandbox / "plain.txt", "not compressed at all, and not a tar either");
  // Data that is neither tar nor gzip is a foreign format, not damage, so the code is kUnsupported
  // and not kCannotRead. The same goes for the empty file below.
  EXPECT_EQ(Extract(kTar, sandbox / "plain.txt", sandbox / "d"), kUnsupported);
  WriteTextFile(sandbox / "empty", "");
  EXPECT_EQ(Extract(kTar, sandbox / "empty", sandbox / "d"), kUnsupported);
  EXPECT_FALSE(Exists(sandbox / "d"));
}

// A command line that must be refused. The format is filled with two arguments, the archive and
// then the destination; one with a single %s gets just the archive, and the surplus argument is
// ignored. More than two %s would read arguments that were not passed.
struct LineCase {
  Archiver archiver;
  const char* entry;
  const char* format;  // %s: archive, then destination, already quoted
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.entry << " '" << c.format << "'"; }

class BadLineTest : public testing::TestWithParam<LineCase> {};

// The archive is the same ZIP file for each library. A library that looked at it before judging
// the line would answer kUnsupported or extract it, so kBadCommandLine shows that the line is
// checked first.
TEST_P(BadLineTest, IsRefusedAndTouchesNothing) {
  const LineCase& c = GetParam();
  TempDir sandbox;
  const std::string archive = "\"" + FixturePath("zip_stored.zip") + "\"";
  const std::string dest = "\"" + (sandbox / "d") + "\"";
  char line[2048];
  snprintf(line, sizeof line, c.format, archive.c_str(), dest.c_str());
  // `entry` points into the loaded library, so this object has to stay alive until the call is
  // done.
  Library library(LibraryFile(c.archiver));
  auto entry = reinterpret_cast<ArcCommandEntry>(library.Symbol(c.entry));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(nullptr, line, nullptr, 0), kBadCommandLine) << line;
  EXPECT_TRUE(List(sandbox.path()).empty());
}

// In the Cab row the two quoted paths touch with no blank between them. In the Unrar row the
// archive name is empty and the single %s puts the archive's path where the destination belongs.
// The other rows lack a part, have one too many, or use a different command, order or placement of
// the slash.
INSTANTIATE_TEST_SUITE_P(
    Table, BadLineTest,
    testing::Values(LineCase{kZip, "UnZip", "-x %s"}, LineCase{kZip, "UnZip", "-d %s %s"},
                    LineCase{kZip, "UnZip", "-x %s %s -o"}, LineCase{kZip, "UnZip", "%s %s"},
                    LineCase{kLzh, "Unlha", "e %s %s"}, LineCase{kLzh, "Unlha", "x %s -x1m1 %s"},
                    LineCase{kLzh, "Unlha", "e %s -x1m1 %s/"}, LineCase{kTar, "Tar", "-x %s %s"},
                    LineCase{kCab, "Cab", "-x %s%s"}, LineCase{kRar, "Unrar", "-x \"\" %s"}));

TEST(ResultTest, TheMessageBufferIsBoundedAndOptional) {
  TempDir sandbox;
  Library library("tar32.dll");
  auto entry = reinterpret_cast<ArcCommandEntry>(library.Symbol("Tar"));
  ASSERT_NE(entry, nullptr);
  // A ZIP file given to the tar library is a convenient failure: the call has something to say in
  // the message and leaves no file behind.
  const std::string line = CommandLine(kTar, FixturePath("zip_stored.zip"), sandbox / "d");
  char buffer[16];
  // The fill shows where the library wrote. With a size of 8 the text and its terminator must fit
  // in the first 8 bytes, so at most 7 characters, and bytes 8 to 15 must still be 'Z'. With a
  // size of 0 not even a terminator may be written, although the pointer is valid.
  memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(entry(nullptr, line.c_str(), buffer, 8), kUnsupported);
  EXPECT_LT(strlen(buffer), 8u);
  EXPECT_EQ(std::string(buffer + 8, 8), std::string(8, 'Z'));
  memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(entry(nullptr, line.c_str(), buffer, 0), kUnsupported);
  EXPECT_EQ(std::string(buffer, 16), std::string(16, 'Z'));
  EXPECT_EQ(entry(nullptr, nullptr, nullptr, 0), kBadCommandLine);
}

TEST(UnrarDllTest, RefusesWhatItCannotOpenOrWasNotAskedFor) {
  TempDir sandbox;
  // Reports the code from opening separately from the return value, so the test can tell that the
  // refusal came when the archive was opened and not during extraction.
  uint32_t open_result = 0;
  EXPECT_NE(ExtractWithRarDll(sandbox / "missing.rar", sandbox / "d", &open_result), 0);
  EXPECT_EQ(open_result, static_cast<uint32_t>(kCannotRead));
  EXPECT_EQ(ExtractWithRarDll(FixturePath("zip_stored.zip"), sandbox / "d", &open_result),
            kUnsupported);
  EXPECT_EQ(open_result, static_cast<uint32_t>(kUnsupported));
  EXPECT_FALSE(Exists(sandbox / "d"));

  // From here on the three entry points are called by hand, to reach misuse that ExtractWithRarDll
  // would not produce. The steps build on each other: the handle that is refused a wrong operation
  // is the one that later extracts.
  Library library("Unrar.dll");
  auto open = reinterpret_cast<ArcRarOpenEntry>(library.Symbol("RAROpenArchive"));
  auto process = reinterpret_cast<ArcRarProcessEntry>(library.Symbol("RARProcessFile"));
  auto close = reinterpret_cast<ArcRarCloseEntry>(library.Symbol("RARCloseArchive"));
  ASSERT_TRUE(open && process && close);
  const std::string archive = FixturePath("rar5_stored.rar");
  // Not const, because the entry point takes a writable pointer to the destination.
  std::string dest = sandbox / "d/";
  EXPECT_NE(process(nullptr, ARC_RAR_EXTRACT, dest.data(), nullptr), 0);
  ArcRarOpenRecord record{};
  record.archive = archive.c_str();
  record.open_mode = 0;
  // A mode other than extraction gives no handle and a nonzero open_result. The same record is
  // then used again with the right mode, so open_result has to be reset to 0 by the successful
  // call.
  EXPECT_EQ(open(&record), nullptr);
  EXPECT_NE(record.open_result, 0u);
  record.open_mode = ARC_RAR_OPEN_EXTRACT;
  void* handle = open(&record);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(record.open_result, 0u);
  // An operation other than extraction is refused without using up the handle: the extraction that
  // follows must succeed, and only after it is a further request turned down.
  EXPECT_NE(process(handle, 0, dest.data(), nullptr), 0);
  EXPECT_FALSE(Exists(sandbox / "d"));
  EXPECT_EQ(process(handle, ARC_RAR_EXTRACT, dest.data(), nullptr), 0);
  EXPECT_EQ(List(sandbox / "d").size(), 1u);
  EXPECT_NE(process(handle, ARC_RAR_EXTRACT, dest.data(), nullptr), 0) << "only one request";
  EXPECT_EQ(close(handle), 0);
}

// ---------------------------------------------------------------------------------------
// Living inside the caller's process

TEST(InProcessTest, NoDescriptorStaysOpenAndTheWorkingFolderStays) {
  char cwd_before[4096];
  ASSERT_NE(getcwd(cwd_before, sizeof cwd_before), nullptr);
  TempDir sandbox;
  // These two stay loaded for the whole test, so that descriptors opened or kept by loading a
  // library are already in the first count.
  Library keep_loaded("tar32.dll");  // so that only the calls are measured
  Library keep_rar("Unrar.dll");
  const size_t before = OpenDescriptors();
  // The results are not checked here. The calls are chosen to end in different ways, by success,
  // skipped members, a foreign format and encryption, because descriptors are most easily lost on
  // the error paths.
  Extract(kTar, FixturePath("tar_mixed_types.tar"), sandbox / "a");
  Extract(kTar, FixturePath("tar_traversal_paths.tar"), sandbox / "b");
  Extract(kTar, FixturePath("zip_stored.zip"), sandbox / "c");
  ExtractWithRarDll(FixturePath("rar5_solid.rar"), sandbox / "d");
  ExtractWithRarDll(FixturePath("rar4_encrypted_header.rar"), sandbox / "e");
  EXPECT_EQ(OpenDescriptors(), before);
  char cwd_after[4096];
  ASSERT_NE(getcwd(cwd_after, sizeof cwd_after), nullptr);
  EXPECT_STREQ(cwd_after, cwd_before);
}

TEST(InProcessTest, NothingIsPrinted) {
  TempDir sandbox;
  const std::string captured = sandbox / "output";
  // Text already waiting in the buffers belongs to the test run. Without this flush it would be
  // written later, into the captured file, and look like output of the libraries.
  fflush(stdout);
  fflush(stderr);
  const int saved_out = dup(1), saved_err = dup(2);
  const int sink = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(sink, 0);
  // From here until descriptors 1 and 2 are restored there is no ASSERT: an early return would
  // leave the rest of the test run writing into this file.
  dup2(sink, 1);
  dup2(sink, 2);
  Extract(kLzh, FixturePath("lzh_broken_oversize_header.lzh"), sandbox / "a");
  Extract(kZip, FixturePath("zip_encrypted_aes256.zip"), sandbox / "b");
  Extract(kCab, FixturePath("cab_broken_lzx_oob.cab"), sandbox / "c");
  Extract(kTar, FixturePath("tar_traversal_paths.tar"), sandbox / "d");
  ExtractWithRarDll(FixturePath("rar4_encrypted_some.rar"), sandbox / "e");
  Extract(kTar, FixturePath("sevenzip_folders.7z"), sandbox / "f");
  // Flushed while the sink is still in place, so that text a library left in this process's
  // buffers lands in the captured file. After the restore it would go to the real output and be
  // missed.
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(sink);
  // Compared after the restore, so that a failure message reaches the real output.
  EXPECT_EQ(ReadFile(captured), "");
}

TEST(InProcessTest, EachLibraryHasItsEntryPointsAndUnloads) {
  const std::vector<std::pair<const char*, std::vector<const char*>>> libraries = {
      {"unlha32.dll", {"Unlha"}},
      {"unzip32.dll", {"UnZip"}},
      {"cab32.dll", {"Cab"}},
      {"Unrar32.dll", {"Unrar"}},
      {"Unrar.dll", {"RAROpenArchive", "RARProcessFile", "RARCloseArchive"}},
      {"tar32.dll", {"Tar"}}};
  for (const auto& [file, entries] : libraries) {
    const std::string path = std::string(ARCHIVERS_LIBRARY_DIR "/") + file;
    {
      Library library(file);
      ASSERT_TRUE(library.loaded()) << file << ": " << dlerror();
      for (const char* entry : entries) EXPECT_NE(library.Symbol(entry), nullptr) << entry;
    }
    // With RTLD_NOLOAD dlopen returns a handle only if the library is already in memory. The inner
    // block ends first so that `library` has been released. The answer holds for the whole
    // process, so a handle left open by an earlier test would show here too.
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << file << " stayed loaded";
  }
}

}  // namespace
}  // namespace archivers_test
