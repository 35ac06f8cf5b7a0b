// Tests of format detection: probe edges on small files, the real fixture archives, and
// the warning for a file that cannot be opened.
#include <stdint.h>

#include <sstream>
#include <string>
#include <vector>

#include "arclib/arclib.h"
#include "gtest/gtest.h"
#include "support.h"
#include "ui_recorder.h"

namespace {

// A window handle the library passes on but never dereferences.
ArcWindow TestWindow() { return reinterpret_cast<ArcWindow>(static_cast<uintptr_t>(0x1234)); }

const char kOpenWarning[] = "warning|対象のファイルが開けません";

std::string Zeros(size_t count) { return std::string(count, '\0'); }

struct ProbeCase {
  const char *name;
  std::string bytes;
  ArcFormat format;
};

// Each probe sees only what its own reads delivered.
const ProbeCase kProbeCases[] = {
    {"empty", "", ARC_FORMAT_NONE},
    {"p1", "P", ARC_FORMAT_NONE},
    {"pk2", "PK", ARC_FORMAT_ZIP},
    {"pk3", "PK\x03", ARC_FORMAT_ZIP},
    {"pk766", "PK" + Zeros(764), ARC_FORMAT_ZIP},
    {"pk767", "PK" + Zeros(764) + "9", ARC_FORMAT_ZIP},
    {"mscf3", "MSC", ARC_FORMAT_NONE},
    {"mscf4", "MSCF", ARC_FORMAT_CAB},
    {"gca2", "GC", ARC_FORMAT_NONE},
    {"gca3", "GCA", ARC_FORMAT_GCA},
    {"rar2", "Ra", ARC_FORMAT_NONE},
    {"rar3", "Rar", ARC_FORMAT_RAR},
    {"yz3", "yz0", ARC_FORMAT_YZ1},
    {"yz1", "yz1", ARC_FORMAT_NONE},
    {"gz2", "\x1F\x8B", ARC_FORMAT_NONE},
    {"gz3", "\x1F\x8B\x08", ARC_FORMAT_TAR},
    {"gz_stored", std::string("\x1F\x8B\x00", 3), ARC_FORMAT_NONE},
    // LZH: "-lh" at offset 2 and nothing more is compared.
    {"lh4", "xx-l", ARC_FORMAT_NONE},
    {"lh5", "xx-lh", ARC_FORMAT_LZH},
    {"lhd", "\x26\xC0-lhd-", ARC_FORMAT_LZH},
    {"lz5", "xx-lz5-", ARC_FORMAT_NONE},
    {"pk_lh", "PK-lh", ARC_FORMAT_LZH},
    // ISH: "<<<" at the start, "---" as the fifth- to third-last bytes.
    {"ish3", "<<<", ARC_FORMAT_NONE},
    {"ish4", "<<<-", ARC_FORMAT_NONE},
    {"ish5", "<<<--", ARC_FORMAT_NONE},
    {"ish6", "<<<---", ARC_FORMAT_NONE},
    {"ish7", "<<<---x", ARC_FORMAT_NONE},
    {"ish8", "<<<---xx", ARC_FORMAT_ISH},
    {"ish10", "<<<ab---yz", ARC_FORMAT_ISH},
    {"ish10_tail_off", "<<<ab--yz-", ARC_FORMAT_NONE},
    {"ish_no_head", "<<x---yz", ARC_FORMAT_NONE},
    {"ish767", "<<<" + Zeros(759) + "---yz", ARC_FORMAT_ISH},
    {"ish768", "<<<" + Zeros(760) + "---yz", ARC_FORMAT_ISH},
    {"ish769", "<<<" + Zeros(761) + "---yz", ARC_FORMAT_ISH},
    {"ish2000", "<<<" + Zeros(1992) + "---yz", ARC_FORMAT_ISH},
    {"ish2000_tail_off", "<<<" + Zeros(1992) + "--yz-", ARC_FORMAT_NONE},
    // ACE: "ACE" at offset 9, tested before RAR; a short file never borrows bytes read
    // by an earlier probe.
    {"ace3", "ACE", ARC_FORMAT_NONE},
    {"ace9", "ACE" + Zeros(6), ARC_FORMAT_NONE},
    {"ace10", "ACE" + Zeros(6) + "A", ARC_FORMAT_NONE},
    {"ace11", Zeros(9) + "AC", ARC_FORMAT_NONE},
    {"ace12", Zeros(9) + "ACE", ARC_FORMAT_ACE},
    {"ace12_at_start", "ACE" + Zeros(9), ARC_FORMAT_NONE},
    {"rar_ace", "Rar!\x1A\x07" + Zeros(3) + "ACE", ARC_FORMAT_ACE},
    // Chromakey: "96" at offset 766 beats every other probe; shorter files never match.
    {"ck767", Zeros(766) + "9", ARC_FORMAT_NONE},
    {"ck768", Zeros(766) + "96", ARC_FORMAT_CHROMAKEY},
    {"ck769", Zeros(766) + "96" + Zeros(1), ARC_FORMAT_CHROMAKEY},
    {"ck800", Zeros(766) + "96" + Zeros(32), ARC_FORMAT_CHROMAKEY},
    {"ck_pk", "PK" + Zeros(764) + "96", ARC_FORMAT_CHROMAKEY},
    {"ck_lh", "xx-lh5-" + Zeros(759) + "96", ARC_FORMAT_CHROMAKEY},
    {"ck_at_start", "96", ARC_FORMAT_NONE},
    // The name of a file plays no part.
    {"a.zip", "Rar!", ARC_FORMAT_RAR},
    {"a.lzh", "PK\x03\x04", ARC_FORMAT_ZIP},
};

TEST(DetectProbeTest, SmallFilesMeetTheProbeEdges) {
  ScratchFolder folder;
  for (const ProbeCase &c : kProbeCases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes.size()) + " bytes");
    std::string path = folder / c.name;
    ASSERT_TRUE(WriteFile(path, c.bytes));
    EXPECT_EQ(ArcDetectFormat(TestWindow(), path.c_str()), c.format);
    EXPECT_TRUE(TakeUiEvents().empty());
  }
}

TEST(DetectProbeTest, RelativePathIsOpenedAgainstTheCurrentFolder) {
  ScratchFolder folder;
  ASSERT_TRUE(WriteFile(folder / "a.rar", "Rar!"));
  std::string previous = CurrentFolder();
  ASSERT_TRUE(ChangeFolder(folder.path()));
  ArcFormat format = ArcDetectFormat(nullptr, "a.rar");
  ASSERT_TRUE(ChangeFolder(previous));
  EXPECT_EQ(format, ARC_FORMAT_RAR);
}

TEST(DetectOpenTest, FolderOrMissingFileWarnsOnceWithAWindow) {
  ScratchFolder folder;
  const std::string paths[] = {folder.path(), folder / "missing.lzh"};
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ArcDetectFormat(TestWindow(), path.c_str()), ARC_FORMAT_NONE);
    EXPECT_EQ(TakeUiEvents(), std::vector<std::string>{kOpenWarning});
    EXPECT_EQ(ArcDetectFormat(nullptr, path.c_str()), ARC_FORMAT_NONE);
    EXPECT_TRUE(TakeUiEvents().empty());
  }
}

std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::istringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
  return parts;
}

// The code a fixture must give, from MANIFEST.tsv's format column. What the fixtures'
// README says of the files that fool a check of fixed bytes: zip_leading_junk.zip has
// its first PK at offset 511; an `other` file is TAR exactly when it starts with the
// gzip signature (gzip_not_tar.gz), and no `tar` file starts with any signature. Where
// detection goes on, a tar, a tar in bzip2 (tbz_folders.tbz) and a RAR self-extractor
// (rar4_sfx.exe) are found too; junk that is no program before a ZIP is not.
ArcFormat ExpectedFormat(const std::string &file, const std::string &format) {
  if (file == "zip_leading_junk.zip") return ARC_FORMAT_NONE;
  if (kRecognisesTarFamily) {
    if (format == "tar" || file == "tbz_folders.tbz") return ARC_FORMAT_TAR;
    if (file == "rar4_sfx.exe") return ARC_FORMAT_RAR;
  }
  if (format == "lzh") return ARC_FORMAT_LZH;
  if (format == "zip") return ARC_FORMAT_ZIP;
  if (format == "cab") return ARC_FORMAT_CAB;
  if (format == "rar") return ARC_FORMAT_RAR;
  if (format == "tar.gz") return ARC_FORMAT_TAR;
  if (format == "other") {
    return ReadFile(FixturePath(file)).compare(0, 3, "\x1F\x8B\x08") == 0 ? ARC_FORMAT_TAR
                                                                          : ARC_FORMAT_NONE;
  }
  EXPECT_EQ(format, "tar") << file;
  return ARC_FORMAT_NONE;
}

TEST(DetectFixtureTest, EveryFixtureGivesItsFormat) {
  std::vector<std::string> lines = Split(ReadFile(FixturePath("MANIFEST.tsv")), '\n');
  ASSERT_GT(lines.size(), 1u);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> columns = Split(line, '\t');
    if (columns.size() < 2) continue;
    const std::string &file = columns[0];
    SCOPED_TRACE(file + " (" + columns[1] + ")");
    EXPECT_FALSE(ReadFile(FixturePath(file)).empty());
    EXPECT_EQ(ArcDetectFormat(TestWindow(), FixturePath(file).c_str()),
              ExpectedFormat(file, columns[1]));
    EXPECT_TRUE(TakeUiEvents().empty());
  }
}

}  // namespace
