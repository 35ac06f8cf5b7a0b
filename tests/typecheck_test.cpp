// Tests of TypeCheck: its whole standard output, byte for byte, and its exit status.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"

namespace {

// Runs the TypeCheck program as a child process and compares everything it prints with text put
// together here. The expected text is the banner, then for each argument its name in brackets and
// one verdict sentence, then the closing prompt. RunIn starts the program inside a scratch folder,
// so short relative names serve as arguments and come back unchanged in the output.
std::string TypeCheck() { return JoinPath(BinFolder(), ExecutableName("TypeCheck")); }

// Standard output is in text mode: every line break is CR LF.
std::string CrLf(const std::string &text) {
  std::string out;
  for (char c : text) {
    // The CR goes in before its LF. Text that already had CR LF would get a second CR, so the
    // constants below hold bare LF and the conversion is done once, on the finished text.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const char kBanner[] = "Archiver SDK Library Sample Program\narclib console sample\n\n\n";
const char kPrompt[] = "\n\nPress any key to end";

const char kNone[] = "非圧縮、もしくは未対応の形式です。\n";
const char kChromakey[] = "ファイルはChromakey形式で偽装されています。\n";
const char kLzh[] = "ファイルはLZH形式で圧縮されています。\n";
const char kZip[] = "ファイルはZIP形式で圧縮されています。\n";
const char kCab[] = "ファイルはCAB形式で圧縮されています。\n";
const char kGca[] = "ファイルはGCA形式で圧縮されています。\n";
const char kIsh[] = "ファイルはISH形式で符号化されています。\n";
const char kRar[] = "ファイルはRAR形式で圧縮されています。\n";
const char kAce[] = "ファイルはACE形式で圧縮されています。\n";
const char kYz1[] = "ファイルはYZ1形式で圧縮されています。\n";
const char kTar[] = "ファイルはTAR形式で圧縮されています。\n";

// Runs in `folder` as the current folder, so that relative names are found there.
RunResult RunIn(const std::string &folder, const std::vector<std::string> &arguments,
                const std::string &input) {
  // The current folder belongs to the whole process, so it is put back for later tests. A failed
  // change is recorded without leaving the function, so the way back is still tried.
  std::string previous = CurrentFolder();
  EXPECT_TRUE(ChangeFolder(folder));
  RunResult result = RunProgram(TypeCheck(), arguments, input);
  EXPECT_TRUE(ChangeFolder(previous));
  return result;
}

TEST(TypeCheckTest, ReportsEachFileInOrder) {
  ScratchFolder folder;
  struct Report {
    std::string argument;
    const char *sentence;
  };
  // a.zip stands twice because a repeated argument gets a report of its own. The name with a star
  // is expected to be unsupported although a.zip exists: it is not expanded.
  const std::vector<Report> reports = {
      {"ck.bin", kChromakey},
      {"a.lzh", kLzh},
      {"a.zip", kZip},
      {"a.cab", kCab},
      {"a.gca", kGca},
      {"a.ish", kIsh},
      {"a.rar", kRar},
      {"a.ace", kAce},
      {"a.yz1", kYz1},
      {"a.tgz", kTar},
      {"plain.txt", kNone},
      {FixturePath("lzh_sjis_names.lzh"), kLzh},
      {FixturePath("cab_mszip.cab"), kCab},
      {FixturePath("tar_mixed_types.tar"), kNone},
      {"missing.lzh", kNone},
      {"表.lzh", kNone},
      {"sub", kNone},
      {"*.zip", kNone},
      {"a.zip", kZip},
  };
  // Signature bytes at their places: in ck.bin the closing mark starts at offset 2 + 764 = 766.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"ck.bin", "PK" + std::string(764, '\0') + "96"},
      {"a.lzh", "\x26\xC0-lh5-"},
      {"a.zip", "PK\x03\x04"},
      {"a.cab", "MSCF"},
      {"a.gca", "GCA0"},
      {"a.ish", "<<< ish ---\r\n"},
      {"a.rar", "Rar!\x1A\x07"},
      {"a.ace", std::string(9, '*') + "ACE"},
      {"a.yz1", "yz01"},
      {"a.tgz", "\x1F\x8B\x08"},
      {"plain.txt", "just text\n"},
  };
  for (const auto &file : files) ASSERT_TRUE(WriteFile(folder / file.first, file.second));
  ASSERT_TRUE(MakeFolder(folder / "sub"));

  std::vector<std::string> arguments;
  std::string expected = kBanner;
  for (const Report &report : reports) {
    arguments.push_back(report.argument);
    expected += "[" + report.argument + "]\n" + report.sentence;
  }
  expected += kPrompt;
  RunResult result = RunIn(folder.path(), arguments, "\n");
  EXPECT_EQ(result.output, CrLf(expected));
  EXPECT_EQ(result.exit_code, 0);
}

TEST(TypeCheckTest, WithoutArgumentsPrintsTheUsage) {
  const std::string expected =
      CrLf(std::string(kBanner) + "パラメータが足りません\nZelvorn.exe targetfile" + kPrompt);
  // Standard input with one key, and standard input already at its end.
  for (const std::string &input : {std::string("x"), std::string()}) {
    RunResult result = RunProgram(TypeCheck(), {}, input);
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.exit_code, 0);
  }
}

}  // namespace
