// ArcExtract end to end: a copy of the probe beside stand-in archiver libraries takes one
// request and reports its result, warnings and openings; the fakes log every call.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "extract_harness.h"
#include "support.h"

namespace {

using harness::EnvironmentScope;
using harness::Installation;

// One request and everything that must follow from it. Templates use the tokens of
// Installation::Expand, {w} for the window as the fakes log it and {pad} for the padding
// that brings the request to `pad_to` bytes.
struct Case {
  // The name becomes the tail of the gtest name, so it must be unique in the table and hold only
  // letters, digits and underscores. The request is a template that the test expands later.
  Case(const char *case_name, std::string request_text)
      : name(case_name), request(std::move(request_text)) {}
  // Like the other setters it returns *this, so that a row can be written as one chain on a
  // temporary. The reference is good only until the end of that expression, by which time the row
  // has been copied into the table.
  Case &Window() {
    window = true;
    return *this;
  }
  // The text goes to Installation unchanged. As the rows use it, "none" leaves libraries without
  // entry points, "all:Unrar.dll" installs that library alone, and "none:Unrar32.dll
  // all:Unrar.dll" gives each its own state.
  Case &Fakes(const char *chosen) {
    fakes = chosen;
    return *this;
  }
  // May be called more than once, as UnrarOpenFailsWithoutHandle does. The settings are applied in
  // the order given, so a later one for the same variable wins.
  Case &Env(const char *variable, const char *value) {
    env.emplace_back(variable, value);
    return *this;
  }
  Case &Result(int expected) {
    result = expected;
    return *this;
  }
  // Replaces the whole list instead of adding to it, so a row gives all its lines in one call, in
  // the order in which the fakes are to log them.
  Case &Calls(std::vector<std::string> lines) {
    calls = std::move(lines);
    return *this;
  }
  Case &Events(std::vector<std::string> expected) {
    events = std::move(expected);
    return *this;
  }
  Case &Made(const char *folder) {
    made = folder;
    return *this;
  }
  // An empty folder takes the check away again. MissingEntryRarKeepsFolder needs this to undo the
  // folder that MissingEntry has already set.
  Case &Absent(const char *folder) {
    absent = folder;
    return *this;
  }
  // The length is that of the whole expanded request, not of the padding. The request must contain
  // {pad} exactly once, or the length check in the test fails.
  Case &Pad(size_t length, char with) {
    pad_to = length;
    pad = with;
    return *this;
  }
  // The file is written before the request runs, with the folders leading to it. Its path may use
  // {pad}, which is how the rows with long names get an archive that really exists.
  Case &File(const char *path) {
    file = path;
    return *this;
  }
  // Expanded without the row's own tokens, so {w} and {pad} cannot be used in this path.
  Case &Folder(const char *path) {
    folder = path;
    return *this;
  }

  std::string name, request;
  // Decides both what is handed to RunExtract and what {w} stands for in the expected lines. Two
  // rows that differ in this alone, ArchiveNotFound and ArchiveNotFoundWithoutWindow, show that
  // the warning depends on it.
  bool window = false;
  std::string fakes;
  std::vector<std::pair<std::string, std::string>> env;
  // A row expects success unless it says otherwise, so every refusal has to state Result(0).
  int result = 1;
  // Both lists are compared even when they are left empty: a row without Calls demands that no
  // archiver was called, and one without Events that there was no warning and no opening.
  std::vector<std::string> calls, events;
  // Unlike the lists above, an empty string here means that there is nothing to check or to
  // create.
  std::string made, absent, file, folder;
  // 0 means no padding. The pad token is then not defined, so such a row must not use {pad}.
  size_t pad_to = 0;
  char pad = ' ';
};

// A command-line entry called with a line, no output buffer and size 0.
std::string Command(const std::string &library_entry, const std::string &line) {
  // The fakes' log separates its fields with '|'. {w} stays a token here, because the row's window
  // is known only when the test expands the line.
  return library_entry + "|{w}|" + line + "|null|0";
}
// The two blanks after -x and the quotes round both paths are part of what is compared, as the log
// line must match byte for byte.
std::string UnZip(const std::string &archive, const std::string &destination) {
  return Command("unzip32.dll|UnZip", "-x  \"" + archive + "\" \"" + destination + "\"");
}
// The call passes a record instead of a command line, and the log names each of its fields. Only
// the archive and the destination vary; the rest pins the values the record must hold in every
// call.
std::string Ace(const std::string &archive, const std::string &destination) {
  return "UnAceV2.dll|ACEExtract|" + archive +
         "|source=|files=|exclude=|full_match=0|recurse=0|destination=" + destination +
         "|exclude_path=0|password=|reserved=zero";
}
// result=0 is the field as the library receives it, so the same line is expected in rows where
// ARCLIB_FAKE_OPEN_RESULT makes the opening fail with 12.
std::string RarOpen(const std::string &archive) {
  return "Unrar.dll|RAROpenArchive|" + archive + "|mode=1|result=0|comment=null|comment_size=0";
}
std::string RarProcess(const std::string &destination) {
  return "Unrar.dll|RARProcessFile|handle|2|" + destination + "|null";
}
// Expected after every opening that gave a handle, even if the opening reported an error
// (UnrarOpenFailsClosesHandle) or the processing failed (RarProcessError). Without a handle there
// must be no such line.
const char kRarClose[] = "Unrar.dll|RARCloseArchive|handle";
const char kCannotOpen[] = "warning|対象のファイルが開けません";

std::string Unsupported(const std::string &library) {
  return "warning|未対応のVerです。(" + library + ")";
}

// A missing entry point: the row's warning, no per-archive folder, nothing called.
Case MissingEntry(const char *name, const char *archive, const char *library) {
  // The window is needed for the warning to be reported; MissingEntryWithoutWindow covers the
  // silent form. Since this returns a Case, a row can go on to change single expectations, as the
  // RAR one does.
  return Case(name, std::string("{d}") + archive + " \"{o}\" -c")
      .Window()
      .Fakes("none")
      .Result(0)
      .Events({Unsupported(library)})
      .Absent("{o}a");
}

// Where success ends depends on the kind of library. For a command-line entry 0x7FFF still gives 1
// and opens the folder, while 0x8000 gives 0 and opens nothing; for the ACE record and
// RARProcessFile a result of 1 is already a failure. With the chromakey library it is the other
// way round: 0 is the refusal. A row that sets a fake result must use the value that fits its
// library.
const Case kCases[] = {
    // The road of one request: options recorded, quoted destination, folder, call, open.
    Case("RoadOfOneRequest", "{d}a.lzh \"{o}\" -c -o")
        .Window()
        .Calls({Command("unlha32.dll|Unlha", "e \"{d}a.lzh\" -x1m1 \"{o}a{s}\"")})
        .Made("{o}a")
        .Events({"open|{o}a{s}"}),
    // Every format's call as its library receives it.
    Case("ZipLine", "{d}a.zip \"{o}\"").Calls({UnZip("{d}a.zip", "{o}")}),
    Case("CabLine", "{d}a.cab \"{o}\"")
        .Calls({Command("cab32.dll|Cab", "-x \"{d}a.cab\" \"{o}\"")}),
    Case("GcaLine", "{d}a.gca \"{o}\"")
        .Calls({Command("UnGCA32.dll|UnGCA", "e \"{d}a.gca\" -sx1 -xx1 \"{o}\"")}),
    Case("Yz1Line", "{d}a.yz1 \"{o}\"").Calls({Command("Yz1.dll|Yz1", "x \"{d}a.yz1\" \"{o}\"")}),
    Case("TarLine", "{d}a.tgz \"{o}\"").Calls({Command("tar32.dll|Tar", "x \"{d}a.tgz\" \"{o}\"")}),
    Case("IshLineUnquotedShortForms", "{d}a.ish \"{o}\" -c")
        .Calls({"Ish32.dll|Ish|{w}|a {sd}a.ish /f={so}a{s}"})
        .Made("{o}a"),
    Case("AceRecord", "{d}a.ace \"{o}\" -c").Calls({Ace("{d}a.ace", "{o}a{s}")}).Made("{o}a"),
    Case("ChromakeyCall", "{d}a.chr \"{o}\"")
        .Window()
        .Calls({"chromakey.dll|_ExtractChromakey@16|{w}|{d}a.chr|{o}|1"}),
    Case("BothRarLibrariesUseUnrar32Only", "{d}a.rar \"{o}\" -c")
        .Calls({Command("Unrar32.dll|Unrar", "-x \"{d}a.rar\" \"{o}a{s}\"")})
        .Made("{o}a"),

    // Destinations: the first rule that applies wins.
    Case("DefaultDestination", "{d}a.zip").Calls({UnZip("{d}a.zip", "{def}")}),
    Case("SameFolder", "{d}a.zip -a").Calls({UnZip("{d}a.zip", "{d}")}),
    Case("SameFolderOverQuoted", "{d}a.zip \"{o}\" -a").Calls({UnZip("{d}a.zip", "{d}")}),
    Case("DesktopOverSameFolderAndQuoted", "{d}a.zip \"{o}\" -a -d")
        .Env("HOME", "{O}")
        .Folder("{o}Desktop")
        .Calls({UnZip("{d}a.zip", "{k}")}),
    Case("QuotedWithoutSeparatorPassedAsWritten", "{d}a.zip \"{O}\"")
        .Calls({UnZip("{d}a.zip", "{O}")}),
    Case("QuotedWithoutSeparatorFolderGoesInside", "{d}a.zip \"{O}\" -c")
        .Calls({UnZip("{d}a.zip", "{o}a{s}")})
        .Made("{o}a")
        .Absent("{O}a"),
    Case("UnclosedQuoteRunsToTheEnd", "{d}a.zip \"{o}").Calls({UnZip("{d}a.zip", "{o}")}),
    Case("QuotedPartsJoined", "{d}a.zip \"{o}\" \"sub{s}\"")
        .Calls({UnZip("{d}a.zip", "{o}sub{s}")}),
    Case("EmptyStemAddsSeparatorOnly", "{d}.zip \"{o}\" -c")
        .Calls({UnZip("{d}.zip", "{o}{s}")})
        .Made("{o}"),

    // Options are words of their own, anywhere, lower case only.
    Case("HyphensInNamesAreText", "{d}x-cat.zip \"{d}my-docs{s}\" -c")
        .Calls({UnZip("{d}x-cat.zip", "{d}my-docs{s}x-cat{s}")})
        .Made("{d}my-docs{s}x-cat"),
    Case("HyphenAfterTextIsText", "{d}a.zip \"{o}take-c\"").Calls({UnZip("{d}a.zip", "{o}take-c")}),
    Case("LetterBeforeTextIsText", "{d}a.zip \"{o}new -cat\"")
        .Calls({UnZip("{d}a.zip", "{o}new -cat")}),
    Case("OptionInsideQuotesEndsDestination", "{d}a.zip \"{O} -c more\"")
        .Calls({UnZip("{d}a.zip", "{o}a{s}")})
        .Made("{o}a"),
    Case("OptionBeforeDestination", "{d}a.zip -c \"{o}\"")
        .Calls({UnZip("{d}a.zip", "{o}a{s}")})
        .Made("{o}a"),
    Case("OptionTouchingQuotes", "{d}a.zip -c\"{o}\"-o")
        .Window()
        .Calls({UnZip("{d}a.zip", "{o}a{s}")})
        .Made("{o}a")
        .Events({"open|{o}a{s}"}),
    Case("TwoOptionsJoined", "{d}a.zip \"{o}\" -c-o")
        .Window()
        .Calls({UnZip("{d}a.zip", "{o}a{s}")})
        .Made("{o}a")
        .Events({"open|{o}a{s}"}),
    Case("UpperCaseIsText", "{d}a.zip -C \"{o}\"")
        .Calls({UnZip("{d}a.zip -C", "{o}")})
        .Absent("{o}a"),
    Case("OptionFirstLeavesNoArchive", "-c {d}a.zip")
        .Window()
        .Result(0)
        .Events({kCannotOpen})
        .Absent("{a}a"),
    Case("QuotedArchiveIsTheDestination", "\"{d}a.zip\"").Window().Result(0).Events({kCannotOpen}),

    // The archive path.
    Case("RelativeToCurrentFolder", "a.zip \"{o}\"").Calls({UnZip("{d}a.zip", "{o}")}),
    Case("DotDotResolved", "..{s}data{s}a.zip \"{o}\"").Calls({UnZip("{d}a.zip", "{o}")}),
    Case("BlankBeforeOptionDropped", "{d}a.zip  -a").Calls({UnZip("{d}a.zip", "{d}")}),
    Case("BlankBeforeQuoteDropped", "{d}a.zip  \"{o}\"").Calls({UnZip("{d}a.zip", "{o}")}),
    Case("BlanksInUnquotedArchive", "{d}my data{s}a.zip -a -c")
        .Calls({UnZip("{d}my data{s}a.zip", "{d}my data{s}a{s}")})
        .Made("{d}my data{s}a"),
    Case("FullPathTooLong", "{pad}.zip")
        .Pad(ARC_PATH_MAX - 2, 'x')
        .Window()
        .Result(0)
        .Events({kCannotOpen}),
    Case("ArchiveNotFound", "{d}missing.zip -c").Window().Result(0).Events({kCannotOpen}),
    Case("ArchiveNotFoundWithoutWindow", "{d}missing.zip").Result(0),
    Case("FolderIsNoArchive", "{d}my-docs").Window().Result(0).Events({kCannotOpen}),
    Case("NotRecognisedSilently", "{d}plain.txt -c").Window().Result(0).Absent("{a}plain"),

    // Lengths: the request, and every composition, within 260 bytes or refused.
    Case("RequestOfTheLongestLengthWithDoubleByte", "アイウ.zip -c{pad}")
        .Pad(ARC_PATH_MAX, ' ')
        .Calls({UnZip("{d}アイウ.zip", "{def}アイウ{s}")})
        .Made("{def}アイウ"),
    Case("RequestOneByteTooLongRefused", "アイウ.zip -c{pad}")
        .Pad(ARC_PATH_MAX + 1, ' ')
        .Window()
        .Result(0)
        .Absent("{def}アイウ"),
    Case("CommandLineTooLongRefused", "a.zip \"{o}{pad}\" -c")
        .Pad(ARC_PATH_MAX, 'x')
        .Window()
        .Result(0),
    // Paths of seven tenths of the longest: each fits, the line with the archive and its
    // folder does not. The padding '/' is a run of folders.
    Case("LongArchiveNameRefusedBeforeFolder", "{pad}.zip -a -c")
        .Pad(ARC_PATH_MAX * 7 / 10, '/')
        .File("{d}{pad}.zip")
        .Window()
        .Result(0)
        .Absent("{d}{pad}"),
    Case("LongRarNameRefusedBeforeFolder", "{pad}.rar -a -c")
        .Pad(ARC_PATH_MAX * 7 / 10, '/')
        .File("{d}{pad}.rar")
        .Window()
        .Result(0)
        .Absent("{d}{pad}"),
    Case("LongIshNameRefusedBeforeFolder", "{pad}.ish -a -c")
        .Pad(ARC_PATH_MAX * 7 / 10, '/')
        .File("{d}{pad}.ish")
        .Window()
        .Result(0)
        .Absent("{d}{pad}"),

    // A missing entry point.
    MissingEntry("MissingEntryChromakey", "a.chr", "chromakey.dll"),
    MissingEntry("MissingEntryLzh", "a.lzh", "unlha32.dll"),
    MissingEntry("MissingEntryZip", "a.zip", "unzip32.dll"),
    MissingEntry("MissingEntryCab", "a.cab", "cab32.dll"),
    MissingEntry("MissingEntryGca", "a.gca", "UnGCA32.dll"),
    MissingEntry("MissingEntryIsh", "a.ish", "Ish32.dll"),
    MissingEntry("MissingEntryAce", "a.ace", "UnAceV2.Dll"),
    MissingEntry("MissingEntryYz1", "a.yz1", "Yz1.dll"),
    MissingEntry("MissingEntryTar", "a.tgz", "tar32.dll"),
    // RAR makes its folder before loading anything; it stays.
    MissingEntry("MissingEntryRarKeepsFolder", "a.rar", "unrar32.dll").Absent("").Made("{o}a"),
    Case("MissingEntryWithoutWindow", "{d}a.zip \"{o}\" -c").Fakes("none").Result(0).Absent("{o}a"),

    // The second RAR library.
    Case("Unrar32WithoutEntryFailsBesideGoodUnrar", "{d}a.rar \"{o}\" -c")
        .Window()
        .Fakes("none:Unrar32.dll all:Unrar.dll")
        .Result(0)
        .Events({Unsupported("unrar32.dll")})
        .Made("{o}a"),
    Case("UnrarOpenProcessClose", "{d}a.rar \"{o}\" -c")
        .Fakes("all:Unrar.dll")
        .Calls({RarOpen("{d}a.rar"), RarProcess("{o}a{s}"), kRarClose})
        .Made("{o}a"),
    Case("UnrarOpenFailsClosesHandle", "{d}a.rar \"{o}\" -o")
        .Window()
        .Fakes("all:Unrar.dll")
        .Env("ARCLIB_FAKE_OPEN_RESULT", "12")
        .Result(0)
        .Calls({RarOpen("{d}a.rar"), kRarClose})
        .Events({"warning|ハンドルが取得できません。(Unrar.dll)"}),
    Case("UnrarOpenFailsWithoutHandle", "{d}a.rar \"{o}\"")
        .Window()
        .Fakes("all:Unrar.dll")
        .Env("ARCLIB_FAKE_OPEN_RESULT", "12")
        .Env("ARCLIB_FAKE_OPEN_HANDLE", "0")
        .Result(0)
        .Calls({RarOpen("{d}a.rar")})
        .Events({"warning|ハンドルが取得できません。(Unrar.dll)"}),
    // Success reported without a handle: nothing was opened, nothing to process.
    Case("UnrarOpenSucceedsWithoutHandle", "{d}a.rar \"{o}\"")
        .Window()
        .Fakes("all:Unrar.dll")
        .Env("ARCLIB_FAKE_OPEN_HANDLE", "0")
        .Result(0)
        .Calls({RarOpen("{d}a.rar")})
        .Events({"warning|ハンドルが取得できません。(Unrar.dll)"}),
    Case("UnrarWithoutEntriesFailsSilently", "{d}a.rar \"{o}\" -c")
        .Window()
        .Fakes("none:Unrar.dll")
        .Result(0)
        .Made("{o}a"),
    Case("NeitherRarLibrary", "{d}a.rar \"{o}\" -c")
        .Window()
        .Fakes("all:unzip32.dll")
        .Result(0)
        .Events({"warning|Unrar.dllが開けません"})
        .Absent("{o}a"),
    Case("LibraryNotInstalled", "{d}a.zip \"{o}\" -c")
        .Window()
        .Fakes("all:unlha32.dll")
        .Result(0)
        .Events({"warning|unzip32.dllが開けません"})
        .Absent("{o}a"),
    Case("ChromakeyNotInstalledSilently", "{d}a.chr \"{o}\"")
        .Window()
        .Fakes("all:unzip32.dll")
        .Result(0),

    // The archiver's own result: an error fails the request, and nothing is opened.
    Case("CommandLineError", "{d}a.zip \"{o}\" -o")
        .Window()
        .Env("ARCLIB_FAKE_RESULT", "0x8000")
        .Result(0)
        .Calls({UnZip("{d}a.zip", "{o}")}),
    Case("CommandLineWarningSucceeds", "{d}a.zip \"{o}\" -o")
        .Window()
        .Env("ARCLIB_FAKE_RESULT", "0x7FFF")
        .Calls({UnZip("{d}a.zip", "{o}")})
        .Events({"open|{o}"}),
    Case("Unrar32Error", "{d}a.rar \"{o}\"")
        .Env("ARCLIB_FAKE_RESULT", "0x8000")
        .Result(0)
        .Calls({Command("Unrar32.dll|Unrar", "-x \"{d}a.rar\" \"{o}\"")}),
    Case("IshError", "{d}a.ish \"{o}\"")
        .Env("ARCLIB_FAKE_RESULT", "0x8000")
        .Result(0)
        .Calls({"Ish32.dll|Ish|{w}|a {sd}a.ish /f={so}"}),
    Case("AceError", "{d}a.ace \"{o}\"")
        .Env("ARCLIB_FAKE_RESULT", "1")
        .Result(0)
        .Calls({Ace("{d}a.ace", "{o}")}),
    Case("RarProcessError", "{d}a.rar \"{o}\"")
        .Fakes("all:Unrar.dll")
        .Env("ARCLIB_FAKE_RESULT", "1")
        .Result(0)
        .Calls({RarOpen("{d}a.rar"), RarProcess("{o}"), kRarClose}),
    Case("ChromakeyRefusesSilently", "{d}a.chr \"{o}\" -o")
        .Window()
        .Env("ARCLIB_FAKE_CHROMAKEY", "0")
        .Result(0)
        .Calls({"chromakey.dll|_ExtractChromakey@16|{w}|{d}a.chr|{o}|1"}),

    // -o hands the shell an existing folder only.
    Case("OpenDestination", "{d}a.zip \"{o}\" -o")
        .Window()
        .Calls({UnZip("{d}a.zip", "{o}")})
        .Events({"open|{o}"}),
    Case("OpenNeverAFile", "{d}a.zip \"{d}a.zip\" -o")
        .Window()
        .Calls({UnZip("{d}a.zip", "{d}a.zip")}),
    Case("OpenNeverAMissingFolder", "{d}a.zip \"{o}none{s}\" -o")
        .Window()
        .Calls({UnZip("{d}a.zip", "{o}none{s}")}),
};

// `length` bytes of `with`; '/' stands for folder names of 99 'x' each, separated.
std::string Padding(size_t length, char with) {
  // Any other character is simply repeated, which gives one long name or a run of blanks.
  if (with != '/') return std::string(length, with);
  // Every hundredth byte is a separator, which keeps each folder name at 99 bytes, short enough
  // for a file system that limits single names. A length of 172 gives 99 'x', a separator and 72
  // 'x'. A multiple of 100 would end in a separator.
  std::string padding;
  while (padding.size() < length) padding += padding.size() % 100 == 99 ? kSeparator : 'x';
  return padding;
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be shown as a dump of the object's bytes.
void PrintTo(const Case &row, std::ostream *out) { *out << row.name; }

class Request : public testing::TestWithParam<Case> {};

// Each row runs in an Installation of its own. The order matters: environment, request text, files
// and folders first, then the one run from inside the data folder, and only then the comparisons.
TEST_P(Request, Extracts) {
  const Case &row = GetParam();
  Installation installation(harness::ProbePath(), row.fakes);
  EnvironmentScope environment;
  environment.Set("ARCLIB_FAKE_LOG", installation.log());
  // Cleared before the row's own settings are applied, so that a value from the surrounding
  // environment cannot make a fake fail in a row that does not ask for it.
  for (const char *variable : {"ARCLIB_FAKE_RESULT", "ARCLIB_FAKE_CHROMAKEY",
                               "ARCLIB_FAKE_OPEN_RESULT", "ARCLIB_FAKE_OPEN_HANDLE"}) {
    environment.Set(variable, "");
  }
  for (const auto &setting : row.env) {
    environment.Set(setting.first, installation.Expand(setting.second));
  }

  // Used for the expected lines as well as for the request, so that a row's {w} and {pad} mean the
  // same on both sides of the comparison.
  std::map<std::string, std::string> tokens = {{"w", row.window ? "0x1234" : "null"}};
  // Expanded without tokens at first: {pad} then stays in the text as five plain bytes, and the
  // size shows how much the rest of the request takes, including the scratch paths, whose length
  // differs from machine to machine.
  std::string request = installation.Expand(row.request);
  if (row.pad_to > 0) {
    // The sizes are unsigned, so a request that is already too long could make the subtraction
    // below wrap to a huge padding. A long scratch path fails here with a clear message instead.
    ASSERT_LT(request.size(), row.pad_to);
    // The 5 gives back the bytes of the text {pad}, which the padding replaces. "{pad}.zip" counts
    // 9 bytes, so for a wanted length of N the padding is N - 4 bytes, and with ".zip" the request
    // has N.
    tokens["pad"] = Padding(row.pad_to - request.size() + 5, row.pad);
    request = installation.Expand(row.request, tokens);
    ASSERT_EQ(request.size(), row.pad_to);
  }
  if (!row.file.empty()) {
    std::string file = installation.Expand(row.file, tokens);
    // The folders on the way, as the padding made them.
    for (size_t at = installation.data().size() + 1; at < file.size(); ++at) {
      if (file[at] == kSeparator) MakeFolder(file.substr(0, at));
    }
    ASSERT_TRUE(WriteFile(file, harness::ArchiveBytes(file))) << file;
  }
  // Needed where the request relies on a folder that ArcExtract will not make itself, such as the
  // desktop folder of DesktopOverSameFolderAndQuoted.
  if (!row.folder.empty()) {
    ASSERT_TRUE(MakeFolder(installation.Expand(row.folder)));
  }

  // Rows such as RelativeToCurrentFolder name the archive without a folder and expect it in the
  // data folder. The current folder belongs to the whole process, so it is put back before any
  // result is checked, or later tests would start in the wrong place.
  std::string home = CurrentFolder();
  ASSERT_TRUE(ChangeFolder(installation.data()));
  harness::ProbeReport report = harness::RunExtract(installation, request, row.window);
  ASSERT_TRUE(ChangeFolder(home));

  std::vector<std::string> calls, events;
  for (const std::string &line : row.calls) calls.push_back(installation.Expand(line, tokens));
  for (const std::string &line : row.events) events.push_back(installation.Expand(line, tokens));
  EXPECT_EQ(report.result, row.result) << request;
  // The whole list is compared in order, so an extra call, a missing one or a close before the
  // processing all fail the row.
  EXPECT_EQ(installation.Calls(), calls) << request;
  EXPECT_EQ(report.events, events) << request;
  // Holds for every row, refused ones included: no way out of the request may leave a library
  // loaded.
  EXPECT_EQ(report.loaded, "");
  if (!row.made.empty()) {
    EXPECT_TRUE(FolderExists(installation.Expand(row.made, tokens))) << row.made;
  }
  // Only a folder counts here. A plain file under that name would not fail this check.
  if (!row.absent.empty()) {
    EXPECT_FALSE(FolderExists(installation.Expand(row.absent, tokens))) << row.absent;
  }
}

// The row names end up in the test names, as in Table/Request.Extracts/ZipLine, so that a single
// row can be picked with --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Table, Request, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// Ish32.dll takes its paths unquoted, so a path that keeps a blank in its short form
// must not reach it; where the OS gives a short form without blanks, that form is used.
TEST(IshRow, BlankInUnquotedPath) {
  // The blank stands once in the destination and once in the archive path, because either one
  // alone would split the unquoted line.
  const struct {
    const char *request;
    const char *archive;
    const char *destination;
  } kBlankCases[] = {
      {"{d}a.ish \"{d}my data{s}\"", "{d}a.ish", "{d}my data{s}"},
      {"{d}my data{s}a.ish \"{o}\"", "{d}my data{s}a.ish", "{o}"},
  };
  for (const auto &blank : kBlankCases) {
    Installation installation(harness::ProbePath(), "");
    EnvironmentScope environment;
    environment.Set("ARCLIB_FAKE_LOG", installation.log());
    std::string request = installation.Expand(blank.request);
    harness::ProbeReport report = harness::RunExtract(installation, request, true);
    // The expectation is worked out from what the OS really gives for these paths, as short forms
    // depend on the platform and on the volume.
    std::string archive = Installation::Short(installation.Expand(blank.archive));
    std::string destination = Installation::Short(installation.Expand(blank.destination));
    // The paths are joined only to search both at once. If "my data" comes back unchanged, the
    // blank is found and the request must fail with no call; if the short form has no blank, the
    // request must succeed and the log must show that form. A blank elsewhere in the scratch path
    // counts just the same.
    bool splits = (archive + destination).find(' ') != std::string::npos;
    EXPECT_EQ(report.result, splits ? 0 : 1) << request;
    EXPECT_EQ(installation.Calls(), splits
                                        ? std::vector<std::string>{}
                                        : std::vector<std::string>{"Ish32.dll|Ish|0x1234|a " +
                                                                   archive + " /f=" + destination})
        << request;
    // Empty in both outcomes: the refusal gives no warning, although there is a window to show
    // one.
    EXPECT_EQ(report.events, std::vector<std::string>{});
    EXPECT_EQ(report.loaded, "");
  }
}

// A request loads its archiver library once: the check's handle is the one called, and it
// is released before ArcExtract returns (report.loaded).
TEST(RequestLoads, OneLoadPerRequest) {
  // The loads are the complete list expected from the load log. The RAR row with every fake
  // installed lists Unrar32.dll alone, so Unrar.dll must not be loaded even to see whether it is
  // there. Where the library is not installed the list is empty.
  const struct {
    const char *request;
    const char *fakes;
    const char *fake_result;
    int result;
    std::vector<std::string> loads;
  } kLoadCases[] = {
      {"{d}a.zip \"{o}\"", "", "", 1, {"unzip32.dll"}},
      {"{d}a.lzh \"{o}\" -c", "", "", 1, {"unlha32.dll"}},
      {"{d}a.ace \"{o}\"", "", "", 1, {"UnAceV2.dll"}},
      {"{d}a.rar \"{o}\" -c", "", "", 1, {"Unrar32.dll"}},
      {"{d}a.rar \"{o}\" -c", "all:Unrar.dll", "", 1, {"Unrar.dll"}},
      {"{d}a.zip \"{o}\"", "", "0x8002", 0, {"unzip32.dll"}},  // the library's error
      {"{d}a.zip \"{o}\"", "none", "", 0, {"unzip32.dll"}},    // no entry point
      {"{d}a.zip \"{o}\"", "all:cab32.dll", "", 0, {}},        // not installed
  };
  for (const auto &load : kLoadCases) {
    Installation installation(harness::ProbePath(), load.fakes);
    EnvironmentScope environment;
    // The log lies in the scratch folder of this row's Installation, so the loads of one row are
    // not counted in another.
    std::string loads = installation.scratch() + "/loads.log";
    // The call log is not read in this test. It and the fake result are set for every row all the
    // same, so that values from outside do not carry over.
    environment.Set("ARCLIB_FAKE_LOG", "");
    environment.Set("ARCLIB_FAKE_RESULT", load.fake_result);
    environment.Set("ARCLIB_FAKE_LOAD_LOG", loads);
    std::string request = installation.Expand(load.request);
    harness::ProbeReport report = harness::RunExtract(installation, request, false);
    EXPECT_EQ(report.result, load.result) << request;
    // A second load of the same library would add a second line, so comparing the full list also
    // checks the number of loads, in the failing rows too.
    EXPECT_EQ(Installation::Lines(ReadFile(loads)), load.loads) << request << " " << load.fakes;
    EXPECT_EQ(report.loaded, "") << request;
  }
}

}  // namespace
