// The three programs on POSIX as a shell user meets them: texts in the locale's language
// and charset, LF line ends, no closing prompt and no wait, --help and --version, the
// exit status, the current folder as the default destination, and one line on standard
// error per failed request saying why.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <iterator>
#include <string>
#include <vector>

#include "extract_harness.h"
#include "support.h"

namespace {

using harness::EnvironmentScope;
using harness::Installation;

const char kBanner[] = "Archiver SDK Library Sample Program\narclib console sample\n\n\n";

struct ProgramCase {
  const char *name;
  const char *program;
  const char *locale;  // LC_ALL
  std::vector<std::string> arguments;
  int exit_code;
  std::string output;  // expanded; UTF-8 in the source, the bytes expected
  std::string error;   // expanded
  std::vector<std::string> calls;
  const char *result = "";   // ARCLIB_FAKE_RESULT
  const char *message = "";  // ARCLIB_FAKE_MESSAGE
};

// Expected texts are written as UTF-8 bytes: the sources' literals are Shift-JIS once
// compiled, so the Japanese ones come as escapes.
const char kJaCannot[] =
    "\xE8\xA7\xA3\xE5\x87\x8D\xE3\x81\xA7\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\n";
const char kJaZip[] =
    "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\xAF"
    "ZIP"
    "\xE5\xBD\xA2\xE5\xBC\x8F\xE3\x81\xA7\xE5\x9C\xA7\xE7\xB8\xAE\xE3\x81\x95\xE3\x82\x8C\xE3\x81"
    "\xA6"
    "\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82\n";
const char kEnZip[] = "The file is compressed in ZIP format.\n";
const char kEnNone[] = "Not compressed, or in a format not supported.\n";

const ProgramCase kCases[] = {
    {"TypeCheckEnglishUtf8",
     "TypeCheck",
     "C.UTF-8",
     {"a.zip", "plain.txt"},
     0,
     std::string(kBanner) + "[a.zip]\n" + kEnZip + "[plain.txt]\n" + kEnNone,
     "",
     {}},
    {"TypeCheckEnglishC",
     "TypeCheck",
     "C",
     {"a.zip"},
     0,
     std::string(kBanner) + "[a.zip]\n" + kEnZip,
     "",
     {}},
    {"TypeCheckJapaneseUtf8",
     "TypeCheck",
     "ja_JP.UTF-8",
     {"a.zip"},
     0,
     std::string(kBanner) + "[a.zip]\n" + kJaZip,
     "",
     {}},
    // A name's own bytes go out as they are, in any locale.
    {"TypeCheckNameBytesKept",
     "TypeCheck",
     "C",
     {"\xE3\x82\xA2\xE3\x82\xA4\xE3\x82\xA6.zip"},
     0,
     std::string(kBanner) + "[\xE3\x82\xA2\xE3\x82\xA4\xE3\x82\xA6.zip]\n" + kEnZip,
     "",
     {}},
    {"ZelvornSucceedsIntoTheCurrentFolder",
     "Zelvorn",
     "C.UTF-8",
     {"a.lzh"},
     0,
     kBanner,
     "",
     {"unlha32.dll|Unlha|null|e \"{d}a.lzh\" -x1m1 \"{d}\"|buffer|512"}},
    {"ZelvornWholeRequest",
     "Zelvorn",
     "C.UTF-8",
     {"a.lzh \"{o}\" -c"},
     0,
     kBanner,
     "",
     {"unlha32.dll|Unlha|null|e \"{d}a.lzh\" -x1m1 \"{o}a/\"|buffer|512"}},
    // A name may end in a dot or a blank: it is looked up as it is.
    {"ZelvornTrailingDotIsTheName",
     "Zelvorn",
     "C.UTF-8",
     {"a.zip."},
     1,
     std::string(kBanner) + "[a.zip.]\nCannot extract.\n",
     "Zelvorn: a.zip.: the archive cannot be opened (missing, or not a regular file)\n",
     {}},
    {"ZelvornReasonsEnglish",
     "Zelvorn",
     "C",
     {"missing.zip", "plain.txt", "a.cab", "...lzh -c", "a.lzh"},
     1,
     std::string(kBanner) + "[missing.zip]\nCannot extract.\n[plain.txt]\nCannot extract.\n"
                            "[a.cab]\nCannot extract.\n[...lzh -c]\nCannot extract.\n",
     "Zelvorn: missing.zip: the archive cannot be opened (missing, or not a regular file)\n"
     "Zelvorn: plain.txt: not an archive of a known format\n"
     "Zelvorn: a.cab: the archiver library for its format is not installed\n"
     "Zelvorn: ...lzh -c: the destination was refused (no desktop folder, a folder named . or "
     ".., or a link in its place)\n",
     {"unlha32.dll|Unlha|null|e \"{d}a.lzh\" -x1m1 \"{d}\"|buffer|512"}},
    {"ZelvornReasonJapanese",
     "Zelvorn",
     "ja_JP.UTF-8",
     {"plain.txt"},
     1,
     std::string(kBanner) + "[plain.txt]\n" + kJaCannot,
     "Zelvorn: plain.txt: "
     "\xE7\x9F\xA5\xE3\x81\xA3\xE3\x81\xA6\xE3\x81\x84\xE3\x82\x8B\xE5\xBD\xA2\xE5\xBC\x8F\xE3\x81"
     "\xAE\xE6\x9B\xB8\xE5\xBA\xAB\xE3\x81\xA7\xE3\x81\xAF\xE3\x81\x82\xE3\x82\x8A\xE3\x81\xBE\xE3"
     "\x81\x9B\xE3\x82\x93\n",
     {}},
    {"ZelvornLibraryResultAndMessage",
     "Zelvorn",
     "C.UTF-8",

     {"a.lzh"},
     1,
     std::string(kBanner) + "[a.lzh]\nCannot extract.\n",
     "Zelvorn: a.lzh: the archiver library reported 0x8004 (encrypted): bar.txt is encrypted\n",
     {"unlha32.dll|Unlha|null|e \"{d}a.lzh\" -x1m1 \"{d}\"|buffer|512"},
     "0x8004",
     "bar.txt is encrypted"},
    // A message that fills the buffer is cut to fit it.
    {"ZelvornMessageBounded",
     "Zelvorn",
     "C",

     {"a.lzh"},
     1,
     std::string(kBanner) + "[a.lzh]\nCannot extract.\n",
     "Zelvorn: a.lzh: the archiver library reported 0x8002 (the archive cannot be read, or is "
     "damaged): " +
         std::string(511, 'm') + "\n",
     {"unlha32.dll|Unlha|null|e \"{d}a.lzh\" -x1m1 \"{d}\"|buffer|512"},
     "0x8002",
     "*"},
    {"ZelvornUnknownResult",
     "Zelvorn",
     "C",

     {"a.lzh"},
     1,
     std::string(kBanner) + "[a.lzh]\nCannot extract.\n",
     "Zelvorn: a.lzh: the archiver library reported 0x9000\n",
     {"unlha32.dll|Unlha|null|e \"{d}a.lzh\" -x1m1 \"{d}\"|buffer|512"},
     "0x9000",
     ""},
    {"ZelvornRequestTooLong",
     "Zelvorn",
     "C",

     {std::string(ARC_PATH_MAX + 1, 'x')},
     1,
     std::string(kBanner) + "[" + std::string(ARC_PATH_MAX + 1, 'x') + "]\nCannot extract.\n",
     "Zelvorn: " + std::string(ARC_PATH_MAX + 1, 'x') +
         ": the request, or a path made from it, is too long\n",
     {},
     "",
     ""},
    {"ZelvornWithoutRequest",
     "Zelvorn",
     "C",

     {},
     0,
     std::string(kBanner) + "Missing request.\nUsage: Zelvorn REQUEST...\n",
     "",
     {},
     "",
     ""},
    {"TypeCheckWithoutFile",
     "TypeCheck",
     "C",

     {},
     0,
     std::string(kBanner) + "Missing file name.\nUsage: TypeCheck FILE...\n",
     "",
     {},
     "",
     ""},
    {"DllCheckEnglish",
     "DllCheck",
     "C",

     {},
     0,
     std::string(kBanner) + "unlha32.dll is installed: LZH archives can be extracted.\n",
     "",
     {},
     "",
     ""},
    {"ZelvornVersion",
     "Zelvorn",
     "C",
     {"--version"},
     0,
     "Zelvorn (arclib) " ARCLIB_VERSION "\n",
     "",
     {}},
    {"TypeCheckVersion",
     "TypeCheck",
     "C.UTF-8",
     {"a.zip", "--version"},
     0,
     "TypeCheck (arclib) " ARCLIB_VERSION "\n",
     "",
     {}},
    {"DllCheckVersion",
     "DllCheck",
     "ja_JP.UTF-8",
     {"--version"},
     0,
     "DllCheck (arclib) " ARCLIB_VERSION "\n",
     "",
     {}},
};

void PrintTo(const ProgramCase &row, std::ostream *out) { *out << row.name; }

class Programs : public testing::TestWithParam<ProgramCase> {};

// Standard input stays open: a program that waited for a key would be stopped after the
// limit and fail the case.
TEST_P(Programs, AsAShellUserMeetsThem) {
  const ProgramCase &row = GetParam();
  Installation installation(JoinPath(BinFolder(), row.program), "all:unlha32.dll");
  ASSERT_TRUE(WriteFile(installation.InData("\xE3\x82\xA2\xE3\x82\xA4\xE3\x82\xA6.zip"),
                        harness::ArchiveBytes("a.zip")));
  ASSERT_TRUE(WriteFile(installation.InData("...lzh"), harness::ArchiveBytes("a.lzh")));
  EnvironmentScope environment;
  environment.Set("ARCLIB_FAKE_LOG", installation.log());
  environment.Set("LC_ALL", row.locale);
  environment.Set("ARCLIB_FAKE_RESULT", row.result);
  environment.Set("ARCLIB_FAKE_MESSAGE", row.message);
  std::vector<std::string> arguments;
  for (const std::string &argument : row.arguments) {
    arguments.push_back(installation.Expand(argument));
  }
  std::string home = CurrentFolder();
  ASSERT_TRUE(ChangeFolder(installation.data()));
  RunResult run = RunProgramInputOpen(installation.program(), arguments, 20);
  ASSERT_TRUE(ChangeFolder(home));
  EXPECT_EQ(run.exit_code, row.exit_code);
  // Without a request or a file name the usage follows the first line; its start is
  // enough here (the help test reads the rest).
  bool usage = run.output.find("Usage: ") != std::string::npos;
  EXPECT_EQ(usage ? run.output.substr(0, row.output.size()) : run.output,
            installation.Expand(row.output));
  EXPECT_EQ(run.error, installation.Expand(row.error));
  std::vector<std::string> calls;
  for (const std::string &call : row.calls) calls.push_back(installation.Expand(call));
  EXPECT_EQ(installation.Calls(), calls);
}

INSTANTIATE_TEST_SUITE_P(Table, Programs, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ProgramCase> &info) {
                           return std::string(info.param.name);
                         });

// --help: the usage in the locale's language, on standard output, status 0, nothing run;
// Zelvorn's shows one example per option.
TEST(ProgramsHelp, InTheLocalesLanguage) {
  for (const char *program : {"Zelvorn", "TypeCheck", "DllCheck"}) {
    for (const char *locale : {"C", "C.UTF-8", "ja_JP.UTF-8"}) {
      SCOPED_TRACE(std::string(program) + " " + locale);
      EnvironmentScope environment;
      environment.Set("LC_ALL", locale);
      RunResult run = RunProgramInputOpen(JoinPath(BinFolder(), program), {"--help"}, 20);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.error, "");
      bool japanese = std::string(locale) == "ja_JP.UTF-8";
      // 使い方 in UTF-8, or the English heading.
      EXPECT_EQ(
          run.output.rfind(japanese ? "\xE4\xBD\xBF\xE3\x81\x84\xE6\x96\xB9: " : "Usage: ", 0), 0u)
          << run.output;
      EXPECT_EQ(run.output.find('\r'), std::string::npos);
      if (std::string(program) == "Zelvorn") {
        for (const char *example : {"\"/tmp/out/\"'", "-c'", "-d'", "-a'", "-o'"}) {
          EXPECT_NE(run.output.find(example), std::string::npos) << example;
        }
      }
    }
  }
}

}  // namespace

namespace {

// Whether `text` is well-formed UTF-8 (Shift-JIS double bytes are not).
bool IsUtf8(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t more = lead < 0x80                   ? 0
                  : lead >= 0xC2 && lead < 0xE0 ? 1
                  : lead >= 0xE0 && lead < 0xF0 ? 2
                                                : 3;
    if (lead >= 0x80 && (lead < 0xC2 || lead >= 0xF5)) return false;
    if (i + more >= text.size() && more > 0) return false;
    for (size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

// Every format has its English sentence, and under a Japanese locale the Japanese one in
// UTF-8: one line per file, none empty, none with a byte of Shift-JIS left in it.
TEST(TypeCheckSentences, EveryFormatInBothLanguages) {
  const char *const kFiles[] = {"a.chr", "a.lzh", "a.zip", "a.cab", "a.gca",    "a.ish",
                                "a.rar", "a.ace", "a.yz1", "a.tgz", "plain.txt"};
  const char *const kEnglish[] = {
      "The file is disguised in Chromakey format.",   "The file is compressed in LZH format.",
      "The file is compressed in ZIP format.",        "The file is compressed in CAB format.",
      "The file is compressed in GCA format.",        "The file is encoded in ISH format.",
      "The file is compressed in RAR format.",        "The file is compressed in ACE format.",
      "The file is compressed in YZ1 format.",        "The file is compressed in TAR format.",
      "Not compressed, or in a format not supported."};
  Installation installation(JoinPath(BinFolder(), "TypeCheck"), "-");
  std::vector<std::string> arguments;
  for (const char *file : kFiles) arguments.push_back(installation.InData(file));
  for (const char *locale : {"C", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(locale);
    EnvironmentScope environment;
    environment.Set("LC_ALL", locale);
    RunResult run = RunProgramInputOpen(installation.program(), arguments, 20);
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> lines = Installation::Lines(run.output);
    ASSERT_EQ(lines.size(), 4 + 2 * std::size(kFiles)) << run.output;
    for (size_t i = 0; i < std::size(kFiles); ++i) {
      const std::string &sentence = lines[4 + 2 * i + 1];
      if (std::string(locale) == "C") {
        EXPECT_EQ(sentence, kEnglish[i]);
      } else {
        // 。 ends every Japanese sentence: E3 80 82 in UTF-8.
        EXPECT_EQ(sentence.substr(sentence.size() - 3), "\xE3\x80\x82") << kFiles[i];
        EXPECT_TRUE(IsUtf8(sentence)) << kFiles[i];
      }
    }
  }
}

}  // namespace
