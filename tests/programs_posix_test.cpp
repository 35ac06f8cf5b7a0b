// The three programs on POSIX as a shell user meets them: options anywhere on the line,
// silence on success, each failure once on standard error saying why, exit statuses 0, 1
// and 2, texts in the locale's language and charset, TypeCheck's one line per file, the
// path rules of the OS, and on a terminal the progress line and the help's columns.
#include <gtest/gtest.h>
#include <pty.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "extract_harness.h"
#include "support.h"

namespace {

using harness::EnvironmentScope;
using harness::Installation;

const char kBanner[] = "Archiver SDK Library Sample Program\narclib console sample\n";
const char kTry[] = "Try 'Zelvorn --help' for more information.\n";

// Expected texts are written as UTF-8 bytes: the sources' literals are Shift-JIS once
// compiled, so the Japanese ones come as escapes.
const char kJaNoArchive[] =
    "Zelvorn: "
    "\xE6\x9B\xB8\xE5\xBA\xAB\xE3\x81\xAE\xE5\x90\x8D\xE5\x89\x8D\xE3\x81\x8C\xE3\x81\x82\xE3\x82"
    "\x8A\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\n\xE8\xA9\xB3\xE3\x81\x97\xE3\x81\x8F\xE3\x81\xAF "
    "'Zelvorn --help' "
    "\xE3\x82\x92\xE8\xA6\x8B\xE3\x81\xA6\xE3\x81\x8F\xE3\x81\xA0\xE3\x81\x95\xE3\x81\x84\xE3\x80"
    "\x82\n";
const char kJaNotKnown[] =
    "\xE7\x9F\xA5\xE3\x81\xA3\xE3\x81\xA6\xE3\x81\x84\xE3\x82\x8B\xE5\xBD\xA2\xE5\xBC\x8F\xE3\x81"
    "\xAE\xE6\x9B\xB8\xE5\xBA\xAB\xE3\x81\xA7\xE3\x81\xAF\xE3\x81\x82\xE3\x82\x8A\xE3\x81\xBE\xE3"
    "\x81\x9B\xE3\x82\x93";
const char kJaNoSuchFile[] =
    "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\x8C\xE3\x81\x82\xE3\x82\x8A\xE3\x81"
    "\xBE\xE3\x81\x9B\xE3\x82\x93";
const char kJaEncrypted[] =
    "Zelvorn: a.lzh: "
    "\xE6\x9B\xB8\xE5\xBA\xAB\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96\xE3\x83\xA9\xE3\x83\xAA\xE3\x81"
    "\xAE\xE7\xB5\x90\xE6\x9E\x9C 0x8004 "
    "(\xE6\x9A\x97\xE5\x8F\xB7\xE5\x8C\x96\xE3\x81\x95\xE3\x82\x8C\xE3\x81\xA6\xE3\x81\x84\xE3\x81"
    "\xBE\xE3\x81\x99): "
    "\xE6\x9A\x97\xE5\x8F\xB7\xE5\x8C\x96\xE3\x81\x95\xE3\x82\x8C\xE3\x81\x9F\xE3\x83\xA1\xE3\x83"
    "\xB3\xE3\x83\x90\xE3\x83\xBC\xE3\x81\xAF\xE5\xB1\x95\xE9\x96\x8B\xE3\x81\x97\xE3\x81\xBE\xE3"
    "\x81\x9B\xE3\x82\x93: bar.txt\n";
const char kJaUsage[] = "\xE4\xBD\xBF\xE3\x81\x84\xE6\x96\xB9: ";

struct ProgramCase {
  const char *name;
  const char *program;
  const char *locale;  // LC_ALL; "messages:X" sets LC_MESSAGES=X and LANG=C instead
  std::vector<std::string> arguments;
  int exit_code;
  std::string output;  // expanded
  std::string error;   // expanded
  std::vector<std::string> calls;
  const char *result = "";   // ARCLIB_FAKE_RESULT
  const char *message = "";  // ARCLIB_FAKE_MESSAGE
  const char *members = "";  // ARCLIB_FAKE_MEMBERS
};

// The request as the fakes log it: the extension entry point for Unlha, which the fake
// has, the plain call for the others.
std::string Lzh(const std::string &archive, const std::string &destination) {
  return "unlha32.dll|UnlhaWithOptions|null|e \"" + archive + "\" -x1m1 \"" + destination +
         "\"|buffer|512";
}
std::string Zip(const std::string &archive, const std::string &destination) {
  return "unzip32.dll|UnZip|null|-x  \"" + archive + "\" \"" + destination + "\"|buffer|512";
}
std::string Tar(const std::string &archive, const std::string &destination) {
  return "tar32.dll|Tar|null|x \"" + archive + "\" \"" + destination + "\"|buffer|512";
}

const ProgramCase kCases[] = {
    // Options anywhere, for every archive; the old whole request still works.
    {"ZelvornSilentOnSuccess",
     "Zelvorn",
     "C.UTF-8",
     {"a.lzh"},
     0,
     "",
     "",
     {Lzh("{d}a.lzh", "{d}")}},
    {"ZelvornOptionAfterTheArchive",
     "Zelvorn",
     "C",
     {"a.lzh", "-c"},
     0,
     "",
     "",
     {Lzh("{d}a.lzh", "{d}a/")}},
    {"ZelvornBundledWithItsValueNext",
     "Zelvorn",
     "C",
     {"-cC", "{O}", "a.lzh"},
     0,
     "",
     "",
     {Lzh("{d}a.lzh", "{o}a/")}},
    {"ZelvornDirectoryForEveryArchive",
     "Zelvorn",
     "ja_JP.UTF-8",
     {"--directory={o}", "a.lzh", "a.zip"},
     0,
     "",
     "",
     {Lzh("{d}a.lzh", "{o}"), Zip("{d}a.zip", "{o}")}},
    {"ZelvornWholeRequestAsBefore",
     "Zelvorn",
     "C",
     {"a.lzh \"{o}\" -c"},
     0,
     "",
     "",
     {Lzh("{d}a.lzh", "{o}a/")}},
    {"ZelvornWholeRequestTakesOptions",
     "Zelvorn",
     "C",
     {"a.lzh \"{o}\"", "-c"},
     0,
     "",
     "",
     {Lzh("{d}a.lzh", "{o}a/")}},
    // A name with a blank is a whole request: -C gives it the destination it lacks.
    {"ZelvornNameWithABlank",
     "Zelvorn",
     "C",
     {"my data/a.zip", "-C", "{O}"},
     0,
     "",
     "",
     {Zip("{d}my data/a.zip", "{O}")}},
    {"ZelvornDashDashEndsOptions",
     "Zelvorn",
     "C",
     {"--", "-x.lzh"},
     0,
     "",
     "",
     {Lzh("{d}-x.lzh", "{d}")}},
    // Usage errors: status 2, nothing run.
    {"ZelvornUnknownOption",
     "Zelvorn",
     "C",
     {"a.lzh", "-x"},
     2,
     "",
     std::string("Zelvorn: unknown option: -x\n") + kTry,
     {}},
    {"ZelvornUnknownLongOption",
     "Zelvorn",
     "C.UTF-8",
     {"--frobnicate", "a.lzh"},
     2,
     "",
     std::string("Zelvorn: unknown option: --frobnicate\n") + kTry,
     {}},
    {"ZelvornMissingValue",
     "Zelvorn",
     "C",
     {"a.lzh", "-C"},
     2,
     "",
     std::string("Zelvorn: option requires a value: -C\n") + kTry,
     {}},
    {"ZelvornNoValueTaken",
     "Zelvorn",
     "C",
     {"--quiet=yes", "a.lzh"},
     2,
     "",
     std::string("Zelvorn: option takes no value: --quiet=yes\n") + kTry,
     {}},
    {"ZelvornWithoutArchive",
     "Zelvorn",
     "C",
     {},
     2,
     "",
     std::string("Zelvorn: no archive named\n") + kTry,
     {}},
    {"ZelvornWithoutArchiveJapanese", "Zelvorn", "ja_JP.UTF-8", {"-q"}, 2, "", kJaNoArchive, {}},
    // Each failure once, on standard error; the others still run.
    {"ZelvornFailureOnce",
     "Zelvorn",
     "C",
     {"missing.zip", "a.lzh"},
     1,
     "",
     "Zelvorn: missing.zip: the archive cannot be opened (no such file)\n",
     {Lzh("{d}a.lzh", "{d}")}},
    {"ZelvornFolderIsNoArchive",
     "Zelvorn",
     "C",
     {"my-docs"},
     1,
     "",
     "Zelvorn: my-docs: the archive cannot be opened (not a regular file: a folder, a pipe, a "
     "device)\n",
     {}},
    {"ZelvornReasons",
     "Zelvorn",
     "C",
     {"plain.txt", "a.cab", "...lzh -c", "in-the-way.lzh", "-c"},
     1,
     "",
     "Zelvorn: plain.txt: not an archive of a known format\n"
     "Zelvorn: a.cab: the archiver library for its format is not installed\n"
     "Zelvorn: ...lzh -c: the destination was refused (no desktop folder, a folder named . or "
     ".., or a file or link in its place)\n"
     "Zelvorn: in-the-way.lzh: the destination was refused (no desktop folder, a folder named . "
     "or .., or a file or link in its place)\n",
     {}},
    {"ZelvornReasonJapanese",
     "Zelvorn",
     "ja_JP.UTF-8",
     {"plain.txt"},
     1,
     "",
     std::string("Zelvorn: plain.txt: ") + kJaNotKnown + "\n",
     {}},
    // Japanese messages in a charset that cannot show them would be question marks.
    {"ZelvornJapaneseOnlyWhereItShows",
     "Zelvorn",
     "messages:ja_JP.UTF-8",
     {"plain.txt"},
     1,
     "",
     "Zelvorn: plain.txt: not an archive of a known format\n",
     {}},
    {"ZelvornLibraryResultAndMessage",
     "Zelvorn",
     "C.UTF-8",
     {"a.lzh"},
     1,
     "",
     "Zelvorn: a.lzh: the archiver library reported 0x8004 (encrypted): bar.txt is encrypted\n",
     {Lzh("{d}a.lzh", "{d}")},
     "0x8004",
     "bar.txt is encrypted"},
    // The shipped libraries' phrases follow the locale; what they name stays as it is.
    {"ZelvornLibraryMessageJapanese",
     "Zelvorn",
     "ja_JP.UTF-8",
     {"a.lzh"},
     1,
     "",
     kJaEncrypted,
     {Lzh("{d}a.lzh", "{d}")},
     "0x8004",
     "encrypted member not extracted: bar.txt"},
    {"ZelvornMessageBounded",
     "Zelvorn",
     "C",
     {"a.lzh"},
     1,
     "",
     "Zelvorn: a.lzh: the archiver library reported 0x8002 (the archive cannot be read, or is "
     "damaged): " +
         std::string(511, 'm') + "\n",
     {Lzh("{d}a.lzh", "{d}")},
     "0x8002",
     "*"},
    {"ZelvornUnknownResult",
     "Zelvorn",
     "C",
     {"a.lzh"},
     1,
     "",
     "Zelvorn: a.lzh: the archiver library reported 0x9000\n",
     {Lzh("{d}a.lzh", "{d}")},
     "0x9000"},
    {"ZelvornRequestTooLong",
     "Zelvorn",
     "C",
     {std::string(ARC_PATH_MAX + 1, 'x')},
     1,
     "",
     "Zelvorn: " + std::string(ARC_PATH_MAX + 1, 'x') +
         ": the request, or a path made from it, is too long\n",
     {}},
    // -v: the banner, and each member as the library reports it.
    {"ZelvornVerboseListsMembers",
     "Zelvorn",
     "C",
     {"-v", "a.lzh"},
     0,
     std::string(kBanner) + "m1\nm2\n",
     "",
     {Lzh("{d}a.lzh", "{d}")},
     "",
     "",
     "2"},
    {"ZelvornQuietListsNothing",
     "Zelvorn",
     "C",
     {"a.lzh", "--quiet"},
     0,
     "",
     "",
     {Lzh("{d}a.lzh", "{d}")},
     "",
     "",
     "2"},
    {"ZelvornVersion",
     "Zelvorn",
     "C",
     {"a.lzh", "--version"},
     0,
     "Zelvorn (arclib) " ARCLIB_VERSION "\n" + std::string(kBanner),
     "",
     {}},
    // The path rules: '/' the only separator, the stem from the file name without its
    // last or compound extension, ".." resolved by the kernel.
    {"ZelvornBackslashIsAName",
     "Zelvorn",
     "C",
     {"a\\b.lzh", "-c"},
     0,
     "",
     "",
     {Lzh("{d}a\\b.lzh", "{d}a\\b/")}},
    {"ZelvornStemFromTheFileName",
     "Zelvorn",
     "C",
     {"my.dir/backup", "-c"},
     0,
     "",
     "",
     {Lzh("{d}my.dir/backup", "{d}backup/")}},
    {"ZelvornCompoundExtension",
     "Zelvorn",
     "C",
     {"hello.tar.gz", "-c"},
     0,
     "",
     "",
     {Tar("{d}hello.tar.gz", "{d}hello/")}},
    {"ZelvornArchiveFolderByTheSlash",
     "Zelvorn",
     "C",
     {"w/x\\y.lzh", "-a"},
     0,
     "",
     "",
     {Lzh("{d}w/x\\y.lzh", "{d}w/")}},
    {"ZelvornDotDotThroughTheLink",
     "Zelvorn",
     "C",
     {"link/../a.lzh"},
     0,
     "",
     "",
     {Zip("{d}sub/a.lzh", "{d}")}},

    // TypeCheck into a pipe: one line per file, name first; 1 when one cannot be read.
    {"TypeCheckOneLinePerFile",
     "TypeCheck",
     "C.UTF-8",
     {"a.zip", "plain.txt", "a.tgz"},
     0,
     "a.zip: ZIP archive\nplain.txt: not recognised\na.tgz: TAR archive, gzip-compressed\n",
     "",
     {}},
    {"TypeCheckUnreadable",
     "TypeCheck",
     "C",
     {"missing.zip", "my-docs", "a.lzh"},
     1,
     "missing.zip: cannot open: no such file\nmy-docs: cannot open: not a regular file\n"
     "a.lzh: LZH archive\n",
     "",
     {}},
    {"TypeCheckUnreadableJapanese",
     "TypeCheck",
     "ja_JP.UTF-8",
     {"missing.zip", "a.zip"},
     1,
     std::string("missing.zip: ") + kJaNoSuchFile + "\na.zip: ZIP archive\n",
     "",
     {}},
    {"TypeCheckNameBytesKept",
     "TypeCheck",
     "C",
     {"\xE3\x82\xA2\xE3\x82\xA4\xE3\x82\xA6.zip"},
     0,
     "\xE3\x82\xA2\xE3\x82\xA4\xE3\x82\xA6.zip: ZIP archive\n",
     "",
     {}},
    {"TypeCheckTarFamily",
     "TypeCheck",
     "C",
     {"v7.tar", "u.tar", "b.tbz2", "x.txz", "z.tzst", "rar.exe", "zip.exe"},
     0,
     "v7.tar: TAR archive\nu.tar: TAR archive\nb.tbz2: TAR archive, bzip2-compressed\n"
     "x.txz: TAR archive, xz-compressed\nz.tzst: TAR archive, zstd-compressed\n"
     "rar.exe: RAR archive, self-extracting\nzip.exe: ZIP archive, self-extracting\n",
     "",
     {}},
    // What only looks like them: a header whose checksum fails, a RAR mark after no
    // program, a ZIP end record whose comment does not reach the end, "BZh" without a level.
    {"TypeCheckLookAlikes",
     "TypeCheck",
     "C",
     {"bad.tar", "mark.bin", "short.exe", "bz.txt"},
     0,
     "bad.tar: not recognised\nmark.bin: not recognised\nshort.exe: not recognised\n"
     "bz.txt: not recognised\n",
     "",
     {}},
    {"TypeCheckDotDotThroughTheLink",
     "TypeCheck",
     "C",
     {"link/../a.lzh"},
     0,
     "link/../a.lzh: ZIP archive\n",
     "",
     {}},
    {"TypeCheckUnknownOption",
     "TypeCheck",
     "C",
     {"-x", "a.zip"},
     2,
     "",
     "TypeCheck: unknown option: -x\nTry 'TypeCheck --help' for more information.\n",
     {}},
    {"TypeCheckVersion",
     "TypeCheck",
     "C.UTF-8",
     {"a.zip", "--version"},
     0,
     "TypeCheck (arclib) " ARCLIB_VERSION "\n" + std::string(kBanner),
     "",
     {}},

    {"DllCheckInstalled",
     "DllCheck",
     "C",
     {},
     0,
     "unlha32.dll is installed: LZH archives can be extracted.\n"
     "unzip32.dll is installed: ZIP archives can be extracted.\n"
     "tar32.dll is installed: TAR archives can be extracted.\n",
     "",
     {}},
    {"DllCheckVersion",
     "DllCheck",
     "ja_JP.UTF-8",
     {"--version"},
     0,
     "DllCheck (arclib) " ARCLIB_VERSION "\n" + std::string(kBanner),
     "",
     {}},
};

void PrintTo(const ProgramCase &row, std::ostream *out) { *out << row.name; }

// One tar header block of `name`, with the ustar magic or without (v7), checksum set.
std::string TarBlock(const std::string &name, bool ustar, size_t size) {
  std::string block(512, '\0');
  block.replace(0, name.size(), name);
  block.replace(100, 7, "0000644");
  char octal[16];
  snprintf(octal, sizeof octal, "%011zo", size);
  block.replace(124, 11, octal);
  block.replace(136, 11, "00000000000");
  if (ustar)
    block.replace(257, 8,
                  std::string("ustar\0"
                              "00",
                              8));
  unsigned sum = 8 * ' ';
  for (size_t i = 0; i < block.size(); ++i) {
    if (i < 148 || i >= 156) sum += static_cast<unsigned char>(block[i]);
  }
  char checksum[8];
  snprintf(checksum, sizeof checksum, "%06o", sum);
  block.replace(148, 8, std::string(checksum, 6) + std::string("\0 ", 2));
  return block;
}

// A tar of one empty member.
std::string TarHeader(const std::string &name, bool ustar) {
  return TarBlock(name, ustar, 0) + std::string(1024, '\0');
}

// The files of the table beyond the installation's own.
void AddFiles(const Installation &installation) {
  const std::string lzh = harness::ArchiveBytes("a.lzh");
  const std::string zip = harness::ArchiveBytes("a.zip");
  const std::string program = "MZ" + std::string(4000, 'p');
  struct File {
    const char *name;
    std::string bytes;
  } files[] = {
      {"-x.lzh", lzh},
      {"...lzh", lzh},
      {"\xE3\x82\xA2\xE3\x82\xA4\xE3\x82\xA6.zip", zip},
      {"a\\b.lzh", lzh},
      {"my.dir/backup", lzh},
      {"w/x\\y.lzh", lzh},
      {"hello.tar.gz", harness::ArchiveBytes("a.tgz")},
      {"in-the-way.lzh", lzh},
      {"in-the-way", "a file where the folder would go"},
      {"sub/a.lzh", zip},
      {"v7.tar", TarHeader("hello.txt", false)},
      {"u.tar", TarHeader("hello.txt", true)},
      {"bad.tar", TarHeader("hello.txt", true).replace(148, 1, "7")},
      {"b.tbz2", "BZh91AY&SY" + std::string(100, 'b')},
      {"x.txz", std::string("\xFD"
                            "7zXZ\0",
                            6) +
                    std::string(100, 'x')},
      {"z.tzst", "\x28\xB5\x2F\xFD" + std::string(100, 'z')},
      {"rar.exe", program + std::string("Rar!\x1A\x07\x00", 7) + std::string(100, 'r')},
      {"zip.exe", program + std::string("PK\x05\x06", 4) + std::string(16, '\0') +
                      std::string("\x03\0abc", 5)},
      {"short.exe", program + std::string("PK\x05\x06", 4) + std::string(16, '\0') +
                        std::string("\x09\0abc", 5)},
      {"bz.txt", "BZh is how this text starts"},
      {"mark.bin", "plain" + std::string("Rar!\x1A\x07\x00", 7) + std::string(100, 'r')},
  };
  for (const char *folder : {"my.dir", "w", "sub", "sub/deeper"}) {
    ASSERT_TRUE(MakeFolder(installation.InData(folder)));
  }
  for (const File &file : files) {
    ASSERT_TRUE(WriteFile(installation.InData(file.name), file.bytes)) << file.name;
  }
  ASSERT_EQ(symlink("sub/deeper", installation.InData("link").c_str()), 0);
}

class Programs : public testing::TestWithParam<ProgramCase> {};

// Standard input stays open: a program that waited for a key would be stopped after the
// limit and fail the case.
TEST_P(Programs, AsAShellUserMeetsThem) {
  const ProgramCase &row = GetParam();
  Installation installation(JoinPath(BinFolder(), row.program),
                            "all:unlha32.dll all:unzip32.dll all:tar32.dll");
  AddFiles(installation);
  EnvironmentScope environment;
  environment.Set("ARCLIB_FAKE_LOG", installation.log());
  std::string locale = row.locale;
  if (locale.rfind("messages:", 0) == 0) {
    environment.Set("LC_ALL", "");
    environment.Set("LC_CTYPE", "");
    environment.Set("LANG", "C");
    environment.Set("LC_MESSAGES", locale.substr(9));
  } else {
    environment.Set("LC_ALL", locale);
  }
  environment.Set("ARCLIB_FAKE_RESULT", row.result);
  environment.Set("ARCLIB_FAKE_MESSAGE", row.message);
  environment.Set("ARCLIB_FAKE_MEMBERS", row.members);
  std::vector<std::string> arguments;
  for (const std::string &argument : row.arguments) {
    arguments.push_back(installation.Expand(argument));
  }
  std::string home = CurrentFolder();
  ASSERT_TRUE(ChangeFolder(installation.data()));
  RunResult run = RunProgramInputOpen(installation.program(), arguments, 20);
  ASSERT_TRUE(ChangeFolder(home));
  EXPECT_EQ(run.exit_code, row.exit_code);
  EXPECT_EQ(run.output, installation.Expand(row.output));
  EXPECT_EQ(run.error, installation.Expand(row.error));
  std::vector<std::string> calls;
  for (const std::string &call : row.calls) calls.push_back(installation.Expand(call));
  EXPECT_EQ(installation.Calls(), calls);
}

INSTANTIATE_TEST_SUITE_P(Table, Programs, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ProgramCase> &info) {
                           return std::string(info.param.name);
                         });

// The display cells of UTF-8 `text` up to byte `end`: two for a character of three or
// more bytes (the Japanese ones here), one otherwise.
size_t Cells(const std::string &text, size_t end) {
  size_t cells = 0;
  for (size_t i = 0; i < end; ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    cells += byte >= 0xE0 ? 2 : 1;
  }
  return cells;
}

// The cell where each option line's description starts: after the option and the run of
// two or more blanks that follows it.
std::vector<size_t> DescriptionColumns(const std::string &help) {
  std::vector<size_t> columns;
  for (const std::string &line : Installation::Lines(help)) {
    if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0) continue;
    size_t gap = line.find("  ", line.find_first_not_of(' '));
    size_t start = gap == std::string::npos ? std::string::npos : line.find_first_not_of(' ', gap);
    columns.push_back(start == std::string::npos ? 0 : Cells(line, start));
  }
  return columns;
}

// --help: in the locale's language, on standard output, status 0, nothing run, the
// descriptions of the options in one column whatever the language, and no line wider than
// a terminal's 80 cells.
TEST(ProgramsHelp, InTheLocalesLanguageInColumns) {
  for (const char *program : {"Zelvorn", "TypeCheck", "DllCheck"}) {
    for (const char *locale : {"C", "C.UTF-8", "ja_JP.UTF-8"}) {
      for (const char *option : {"--help", "-h"}) {
        SCOPED_TRACE(std::string(program) + " " + locale + " " + option);
        EnvironmentScope environment;
        environment.Set("LC_ALL", locale);
        RunResult run = RunProgramInputOpen(JoinPath(BinFolder(), program), {option}, 20);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.error, "");
        bool japanese = std::string(locale) == "ja_JP.UTF-8";
        EXPECT_EQ(run.output.rfind(japanese ? kJaUsage : "Usage: ", 0), 0u) << run.output;
        EXPECT_EQ(run.output.find('\r'), std::string::npos);
        std::vector<size_t> columns = DescriptionColumns(run.output);
        ASSERT_GE(columns.size(), 2u) << run.output;
        for (size_t column : columns) EXPECT_EQ(column, columns[0]) << run.output;
        for (const std::string &line : Installation::Lines(run.output)) {
          EXPECT_LE(Cells(line, line.size()), 80u) << line;
        }
      }
    }
  }
}

// What a program wrote to a pseudo-terminal that was its standard input, output and error.
struct TerminalRun {
  int exit_code = -1;
  std::string screen;
};

TerminalRun RunOnTerminal(const std::string &program, const std::vector<std::string> &arguments) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  TerminalRun run;
  int terminal = -1;
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (child < 0) return run;
  char buffer[4096];
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
    run.screen.append(buffer, static_cast<size_t>(got));
  }
  close(terminal);
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

// On a terminal: silence for quick work; for work over a second a progress line on the
// terminal, redrawn in place and cleared at the end, with the bytes and the member; none
// with -q. TypeCheck talks in sentences there unless -1 asks for lines.
TEST(ProgramsOnATerminal, ProgressSilenceAndSentences) {
  Installation installation(JoinPath(BinFolder(), "Zelvorn"), "all:unlha32.dll");
  Installation typecheck(JoinPath(BinFolder(), "TypeCheck"), "-");
  EnvironmentScope environment;
  environment.Set("LC_ALL", "C.UTF-8");
  environment.Set("ARCLIB_FAKE_MEMBERS", "3");
  const std::string archive = installation.InData("a.lzh");

  environment.Set("ARCLIB_FAKE_MEMBER_MS", "0");
  TerminalRun quick = RunOnTerminal(installation.program(), {archive, "-C", installation.out()});
  EXPECT_EQ(quick.exit_code, 0);
  EXPECT_EQ(quick.screen, "");

  environment.Set("ARCLIB_FAKE_MEMBER_MS", "600");
  TerminalRun slow = RunOnTerminal(installation.program(), {archive, "-C", installation.out()});
  EXPECT_EQ(slow.exit_code, 0);
  EXPECT_NE(slow.screen.find("\r" + archive + ": 2.0 MiB of 3.0 MiB (66%)  m2\x1B[K"),
            std::string::npos)
      << slow.screen;
  EXPECT_EQ(slow.screen.substr(slow.screen.size() < 4 ? 0 : slow.screen.size() - 4), "\r\x1B[K")
      << slow.screen;
  EXPECT_EQ(slow.screen.find('\n'), std::string::npos) << slow.screen;

  TerminalRun quiet =
      RunOnTerminal(installation.program(), {"-q", archive, "-C", installation.out()});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.screen, "");

  // The terminal turns each LF into CR LF.
  const std::string zip = typecheck.InData("a.zip");
  TerminalRun sentences = RunOnTerminal(typecheck.program(), {zip});
  EXPECT_EQ(sentences.screen, "[" + zip + "]\r\nThe file is compressed in ZIP format.\r\n");
  TerminalRun lines = RunOnTerminal(typecheck.program(), {"-1", zip});
  EXPECT_EQ(lines.screen, zip + ": ZIP archive\r\n");
}

// Standard output and error keep their order in one pipe; /dev/stdin redirected from a file
// is that file, and from a pipe it is named as no regular file.
TEST(ProgramsInAShell, OrderAndStandardInput) {
  Installation installation(JoinPath(BinFolder(), "Zelvorn"), "all:unlha32.dll");
  EnvironmentScope environment;
  environment.Set("LC_ALL", "C");
  environment.Set("ARCLIB_FAKE_LOG", installation.log());
  environment.Set("ARCLIB_FAKE_MEMBERS", "2");
  const std::string zelvorn = "'" + installation.program() + "'";
  std::string home = CurrentFolder();
  ASSERT_TRUE(ChangeFolder(installation.data()));
  RunResult both = RunProgram("/bin/sh", {"-c", zelvorn + " -v a.lzh missing.zip a.lzh 2>&1"});
  RunResult redirected = RunProgram("/bin/sh", {"-c", zelvorn + " /dev/stdin <a.lzh"});
  RunResult piped = RunProgram("/bin/sh", {"-c", "cat a.lzh | " + zelvorn + " /dev/stdin"});
  ASSERT_TRUE(ChangeFolder(home));
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_EQ(both.output, std::string(kBanner) +
                             "m1\nm2\nZelvorn: missing.zip: the archive cannot be opened (no such "
                             "file)\nm1\nm2\n");
  EXPECT_EQ(redirected.exit_code, 0) << redirected.error;
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_EQ(piped.error,
            "Zelvorn: /dev/stdin: the archive cannot be opened (not a regular file: a folder, a "
            "pipe, a device)\n");
  EXPECT_EQ(
      installation.Calls(),
      (std::vector<std::string>{Lzh(installation.InData("a.lzh"), installation.Expand("{d}")),
                                Lzh(installation.InData("a.lzh"), installation.Expand("{d}")),
                                Lzh(installation.InData("a.lzh"), installation.Expand("{d}"))}));
}

struct Seen {
  std::vector<std::string> members;
  uint64_t done = 0, total = 0;
};

// The options record from C: an older caller's shorter record is read up to its size and
// nothing beyond it is written; the whole record gets the notes, such as a missing opener.
TEST(OptionsRecord, ReadAndWrittenWithinItsSize) {
  Installation installation(JoinPath(BinFolder(), "Zelvorn"), "all:unlha32.dll");
  EnvironmentScope environment;
  environment.Set("ARCLIB_ARCHIVER_DIR", installation.app());
  environment.Set("ARCLIB_FAKE_LOG", installation.log());
  environment.Set("ARCLIB_FAKE_MEMBERS", "2");
  environment.Set("PATH", installation.Expand("{x}"));
  const std::string request = installation.InData("a.lzh") + " \"" + installation.out() + "\" -o";
  for (bool older : {true, false}) {
    SCOPED_TRACE(older ? "older record" : "whole record");
    Seen seen;
    unsigned char bytes[sizeof(ArcExtractOptions) + 16];
    memset(bytes, 0xA5, sizeof bytes);
    ArcExtractOptions options;
    memset(&options, 0, sizeof options);
    options.size = older ? offsetof(ArcExtractOptions, notes) : sizeof options;
    options.version = ARC_OPTIONS_VERSION;
    options.context = &seen;
    options.member = [](void *context, const char *name) {
      static_cast<Seen *>(context)->members.push_back(name);
    };
    options.progress = [](void *context, uint64_t done, uint64_t total) {
      static_cast<Seen *>(context)->done = done;
      static_cast<Seen *>(context)->total = total;
    };
    memcpy(bytes, &options, options.size);
    ArcExtractOptions *given = reinterpret_cast<ArcExtractOptions *>(bytes);
    ArcOutcome outcome = {ARC_STAGE_DONE, 0, nullptr, 0};
    EXPECT_EQ(ArcExtractWithOptions(nullptr, request.c_str(), given, &outcome), 1);
    EXPECT_EQ(seen.members, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(seen.done, 2u << 20);
    EXPECT_EQ(seen.total, 2u << 20);
    for (size_t i = options.size; i < sizeof bytes; ++i) {
      if (older || i >= sizeof options) {
        EXPECT_EQ(bytes[i], 0xA5) << i;
      }
    }
    if (!older) {
      EXPECT_EQ(given->notes, ARC_NOTE_NO_OPENER);
    }
  }
  // No record: the plain call.
  EXPECT_EQ(ArcExtractWithOptions(
                nullptr, (installation.InData("a.lzh") + " \"" + installation.out() + "\"").c_str(),
                nullptr, nullptr),
            1);
  std::vector<std::string> calls = installation.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].rfind("unlha32.dll|Unlha|", 0), 0u) << calls[2];
}

// A ZIP after a program's bytes, as a self-extractor holds it: recognised on Linux and
// unpacked by unzip32 as the ZIP alone would be.
TEST(ProgramsWithTheShippedLibraries, SelfExtractingZip) {
  const std::string zip = ReadFile(FixturePath("zip_deflate_dir.zip"));
  ASSERT_FALSE(zip.empty());
  ScratchFolder scratch;
  ASSERT_TRUE(WriteFile(scratch / "setup.exe", "MZ" + std::string(5000, '\x90') + zip));
  ASSERT_TRUE(WriteFile(scratch / "plain.zip", zip));
  EnvironmentScope environment;
  environment.Set("LC_ALL", "C");
  RunResult kind =
      RunProgramInputOpen(JoinPath(BinFolder(), "TypeCheck"), {scratch / "setup.exe"}, 20);
  EXPECT_EQ(kind.output, scratch / "setup.exe" + ": ZIP archive, self-extracting\n");
  RunResult run = RunProgramInputOpen(
      JoinPath(BinFolder(), "Zelvorn"),
      {"-c", "-C", scratch / "out", scratch / "setup.exe", scratch / "plain.zip"}, 60);
  EXPECT_EQ(run.exit_code, 0) << run.error;
  std::vector<std::string> unpacked = ListFolder(scratch / "out/setup", true);
  EXPECT_FALSE(unpacked.empty());
  EXPECT_EQ(unpacked, ListFolder(scratch / "out/plain", true));
}

// A cancel from the member callback stops the decoder at once: 0x8007 "cancelled", and on
// disk, as the kernel reports it, every file under a member's name is whole; only the
// decoder's temporary file may remain beside them.
TEST(OptionsRecord, CancelStopsTheDecoderLeavingNoHalfFile) {
  const size_t kMembers = 120, kSize = 128 * 1024;
  std::string tar;
  for (size_t i = 0; i < kMembers; ++i) {
    tar += TarBlock("m" + std::to_string(i), true, kSize) + std::string(kSize, 'd');
  }
  tar += std::string(1024, '\0');
  ScratchFolder scratch;
  ASSERT_TRUE(WriteFile(scratch / "big.tar", tar));
  EnvironmentScope environment;
  environment.Set("ARCLIB_ARCHIVER_DIR", BinFolder());
  environment.Set("ARCLIB_DECODER_SERVICE", "0");
  struct Cancel {
    volatile int flag = 0;
    size_t members = 0;
  } cancel;
  ArcExtractOptions options;
  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.version = ARC_OPTIONS_VERSION;
  options.context = &cancel;
  options.cancel = &cancel.flag;
  options.member = [](void *context, const char *) {
    Cancel *seen = static_cast<Cancel *>(context);
    if (++seen->members == 2) seen->flag = 1;
  };
  char message[256];
  ArcOutcome outcome = {ARC_STAGE_DONE, 0, message, sizeof message};
  const std::string request = scratch / "big.tar" + " \"" + scratch / "out" + "/\"";
  EXPECT_EQ(ArcExtractWithOptions(nullptr, request.c_str(), &options, &outcome), 0);
  EXPECT_EQ(outcome.stage, ARC_STAGE_LIBRARY_FAILED);
  EXPECT_EQ(outcome.result, 0x8007);
  EXPECT_STREQ(message, "cancelled");
  // How far it got depends on the machine's load; what it left does not.
  for (const std::string &name : ListFolder(scratch / "out")) {
    struct stat info;
    ASSERT_EQ(lstat((scratch / "out/" + name).c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    if (name.rfind(".arclib-partial-", 0) == 0) continue;
    EXPECT_EQ(static_cast<size_t>(info.st_size), kSize) << name;
  }
}

// bash completion: the options of each program, folders after -C, files elsewhere.
TEST(ProgramsCompletion, OptionsFoldersAndFiles) {
  ScratchFolder scratch;
  ASSERT_TRUE(MakeFolder(scratch / "folder"));
  ASSERT_TRUE(WriteFile(scratch / "file.zip", "PK"));
  struct Case {
    const char *words;  // the line so far, the word being completed last
    const char *expected;
  } cases[] = {
      {"Zelvorn --ver", "--verbose --version"},
      {"Zelvorn -q", "-q"},
      {"Zelvorn -C f", "folder"},
      {"Zelvorn a.zip f", "file.zip folder"},
      {"TypeCheck --o", "--one-line"},
      {"DllCheck --", "--help --version"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    std::string script = "source '" ARCLIB_COMPLETION "'; cd '" + scratch.path() +
                         "'; COMP_WORDS=(" + c.words +
                         "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                         "f=$(complete -p ${COMP_WORDS[0]} | sed 's/.*-F \\([^ ]*\\).*/\\1/'); "
                         "$f 2>/dev/null; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '";
    RunResult run = RunProgram("/bin/bash", {"-c", script});
    EXPECT_EQ(run.exit_code, 0) << run.error;
    EXPECT_EQ(run.output, std::string(c.expected) + " ");
  }
}

// A tar in xz holding x/hello.txt ("hello\n"), made with GNU tar and xz.
const char kTarXz[] =
    "\xFD\x37\x7A\x58\x5A\x00\x00\x04\xE6\xD6\xB4\x46\x02\x00\x21\x01\x1C\x00\x00\x00\x10\xCF\x58"
    "\xCC"
    "\xE0\x27\xFF\x00\x84\x5D\x00\x3C\x0B\xBC\x1B\xA7\x8C\x34\x44\xE1\xC2\x07\x75\xE9\x00\x09\x8D"
    "\xB1"
    "\xEC\xC8\x87\x38\xFB\x07\xCD\xCD\x2B\xD4\x38\x50\x38\x6C\x3E\xCE\x90\xCE\xF3\x93\xBB\x21\xE0"
    "\x43"
    "\x7B\x8C\xB1\x80\x09\xF3\x71\x2C\x93\x18\x5A\xF7\xE1\xE2\x87\xA0\x70\x28\xD9\x6B\xDF\x23\xCC"
    "\x21"
    "\xF9\x9A\xF5\x6E\x6A\xF4\x0A\x9A\xDB\xF1\x36\xD0\xEA\xBA\x25\x04\xF6\x0D\x3A\x8D\x81\xC4\x06"
    "\x02"
    "\x6D\x5D\x3F\x99\x01\xEF\x6D\xAA\xE9\xBD\xB9\x4C\x7D\x7C\x72\x08\x4A\xD2\x9D\xA9\x2B\xE9\xA8"
    "\xBB"
    "\x52\x62\x8F\x40\x25\xB2\x71\xD2\xAF\x51\x21\xD3\xF7\x5A\x5F\xE2\x60\x5B\x00\x00\xB1\x04\xFC"
    "\xF6"
    "\xC0\xEC\x4A\x6D\x00\x01\xA0\x01\x80\x50\x00\x00\x08\x74\xCC\x66\xB1\xC4\x67\xFB\x02\x00\x00"
    "\x00"
    "\x00\x04\x59\x5A";

// With the shipped archiver libraries: a tar in xz unpacked by tar32 in its decoder, whose
// member records reach -v; and a library whose decoder is missing named as such by DllCheck
// and by the extraction.
TEST(ProgramsWithTheShippedLibraries, MembersAndAMissingDecoder) {
  ScratchFolder scratch;
  const std::string archive = scratch / "t.tar.xz";
  ASSERT_TRUE(WriteFile(archive, std::string(kTarXz, sizeof kTarXz - 1)));
  EnvironmentScope environment;
  environment.Set("LC_ALL", "C");
  RunResult run = RunProgramInputOpen(JoinPath(BinFolder(), "Zelvorn"),
                                      {"-v", archive, "-c", "-C", scratch.path()}, 60);
  EXPECT_EQ(run.exit_code, 0) << run.error;
  EXPECT_EQ(run.output, std::string(kBanner) + "x/\nx/hello.txt\n");
  EXPECT_EQ(ReadFile(scratch / "t/x/hello.txt"), "hello\n");

  const std::string app = scratch / "app";
  ASSERT_TRUE(MakeFolder(app));
  for (const char *file : {"DllCheck", "Zelvorn", "unzip32.dll"}) {
    ASSERT_TRUE(CopyFileTo(JoinPath(BinFolder(), file), JoinPath(app, file)));
    chmod(JoinPath(app, file).c_str(), 0755);
  }
  const std::string missing = "the decoder " + app + "/arclib-decoder is missing";
  RunResult check = RunProgramInputOpen(JoinPath(app, "DllCheck"), {}, 20);
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_EQ(check.output, "");
  EXPECT_EQ(check.error,
            "DllCheck: installed but cannot work: " + missing + " (No such file or directory)\n");
  ASSERT_TRUE(WriteFile(scratch / "a.zip", harness::ArchiveBytes("a.zip")));
  RunResult extract =
      RunProgramInputOpen(JoinPath(app, "Zelvorn"), {scratch / "a.zip", "-C", scratch / "o"}, 20);
  EXPECT_EQ(extract.exit_code, 1);
  EXPECT_NE(extract.error.find(missing), std::string::npos) << extract.error;
  EXPECT_FALSE(FolderExists(scratch / "o"));
}

// Every format has its English sentence, and under a Japanese locale the Japanese one in
// UTF-8: one line per file, none empty, none with a byte of Shift-JIS left in it.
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

TEST(TypeCheckSentences, EveryFormatInBothLanguagesOnATerminal) {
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
    TerminalRun run = RunOnTerminal(installation.program(), arguments);
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> lines = Installation::Lines(run.screen);
    ASSERT_EQ(lines.size(), 2 * std::size(kFiles)) << run.screen;
    for (size_t i = 0; i < std::size(kFiles); ++i) {
      EXPECT_EQ(lines[2 * i], "[" + arguments[i] + "]");
      const std::string &sentence = lines[2 * i + 1];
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

// The programs start with the C library alone: a C++ runtime loaded for one string would
// cost every run its loading (the dynamic loader lists what it loads and stops).
TEST(ProgramsStart, WithTheCLibraryAlone) {
  EnvironmentScope environment;
  environment.Set("LD_TRACE_LOADED_OBJECTS", "1");
  for (const char *program : {"Zelvorn", "TypeCheck", "DllCheck"}) {
    RunResult run = RunProgramInputOpen(JoinPath(BinFolder(), program), {}, 20);
    EXPECT_EQ(run.exit_code, 0) << program;
    if (run.output.find("san.so") != std::string::npos) {
      GTEST_SKIP() << "a sanitizer's runtime brings the C++ runtime with it";
    }
    EXPECT_NE(run.output.find("libc.so"), std::string::npos) << program << ": " << run.output;
    for (const char *runtime : {"libstdc++", "libgcc_s", "libm."}) {
      EXPECT_EQ(run.output.find(runtime), std::string::npos) << program << ": " << run.output;
    }
  }
}

}  // namespace

// A member's name is the archive's to choose: its control characters reach the terminal as
// '?', in the -v list on stdout and in a refusal on stderr, so that a name cannot move the
// cursor or retitle the window; on disk the file keeps its own name.
TEST(ProgramsWithTheShippedLibraries, MemberNamesReachTheTerminalWithoutControlCharacters) {
  ScratchFolder scratch;
  const std::string name =
      "a\x1B]0;owned\x07"
      "b.txt";
  const std::string link = "l\x1B[32m";
  ASSERT_TRUE(MakeFolder(scratch / "in"));
  ASSERT_TRUE(WriteFile(JoinPath(scratch / "in", name), "x"));
  ASSERT_EQ(symlink("/etc/passwd", JoinPath(scratch / "in", link).c_str()), 0);
  const std::string files = scratch / "files.tar", links = scratch / "link.tar";
  for (const auto &[archive, member] : {std::pair{files, name}, std::pair{links, link}}) {
    RunResult tar =
        RunProgramInputOpen("/bin/tar", {"-C", scratch / "in", "-cf", archive, member}, 20);
    ASSERT_EQ(tar.exit_code, 0) << tar.error;
  }
  EnvironmentScope environment;
  environment.Set("LC_ALL", "C");
  const std::string zelvorn = JoinPath(BinFolder(), "Zelvorn");
  RunResult listed = RunProgramInputOpen(zelvorn, {"-v", files, "-C", scratch / "out"}, 60);
  EXPECT_EQ(listed.exit_code, 0) << listed.error;
  EXPECT_EQ(listed.output, std::string(kBanner) + "a?]0;owned?b.txt\n");
  EXPECT_EQ(ReadFile(JoinPath(scratch / "out", name)), "x");

  RunResult refused = RunProgramInputOpen(zelvorn, {links, "-C", scratch / "out"}, 60);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.error.find("l?[32m"), std::string::npos) << refused.error;
  EXPECT_EQ(refused.error.find('\x1B'), std::string::npos) << refused.error;
}
