// ArcCheckLibraries through a copy of arcprobe, with the chosen stand-in libraries
// beside it: the result mask, the warnings and their order, and nothing left loaded.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "arclib/arclib.h"
#include "support.h"

namespace {

const unsigned kAllFormats = 1023;

// The libraries of the check in probe order, with the warning each row shows.
const struct {
  ArcFormat format;
  const char *library;
  const char *warning;
} kRows[] = {
    {ARC_FORMAT_CHROMAKEY, "chromakey.dll", nullptr},
    {ARC_FORMAT_LZH, "unlha32.dll", "unlha32.dllが開けません"},
    {ARC_FORMAT_ZIP, "unzip32.dll", "unzip32.dllが開けません"},
    {ARC_FORMAT_CAB, "cab32.dll", "cab32.dllが開けません"},
    {ARC_FORMAT_GCA, "UnGCA32.dll", "UnGCA32.dllが開けません"},
    {ARC_FORMAT_ISH, "Ish32.dll", "Ish32.dllが開けません"},
    {ARC_FORMAT_ACE, "UnAceV2.dll", "UnAceV2.dllが開けません"},
    {ARC_FORMAT_RAR, "Unrar32.dll", "Unrar.dllが開けません"},
    {ARC_FORMAT_YZ1, "Yz1.dll", "Yz1.dllが開けません"},
    {ARC_FORMAT_TAR, "tar32.dll", "tar32.dllが開けません"},
};

const std::vector<std::string> &kAllLibraries = ArchiverLibraries();

// The warnings of every row whose format is not in `installed`, in probe order.
std::vector<std::string> WarningsFor(unsigned installed) {
  std::vector<std::string> warnings;
  for (const auto &row : kRows) {
    if (!(installed & row.format) && row.warning != nullptr) warnings.push_back(row.warning);
  }
  return warnings;
}

// What arcprobe prints for a call that warned `warnings` and returned `result`, with
// no archiver library left loaded.
std::string Report(const std::vector<std::string> &warnings, unsigned long result) {
  std::string report;
  for (const std::string &warning : warnings) report += "warning|" + warning + "\n";
  return report + "result|" + std::to_string(result) + "\nloaded|\n";
}

// (built name, name on disk) pairs.
using Renamed = std::vector<std::pair<std::string, std::string>>;

std::string ProbeSource() { return JoinPath(TestsFolder(), ExecutableName("arcprobe")); }

// A folder holding a copy of arcprobe and the chosen libraries of one variant of the
// fakes.
class ProbeFolder {
 public:
  explicit ProbeFolder(const Renamed &libraries, const std::string &variant = "all") {
    probe_ = folder_ / ExecutableName("arcprobe");
    EXPECT_TRUE(CopyFileTo(ProbeSource(), probe_)) << ProbeSource();
    for (const auto &library : libraries) {
      EXPECT_TRUE(CopyFileTo(FakesFolder(variant) + library.first, folder_ / library.second))
          << library.first;
    }
  }
  // The libraries under their own names.
  static ProbeFolder Named(const std::vector<std::string> &names,
                           const std::string &variant = "all");

  // arcprobe's report of ArcCheckLibraries(format, mode), line breaks as '\n'.
  std::string Check(const std::string &format, const std::string &mode, bool window) const {
    std::vector<std::string> arguments = {"check", format, mode};
    if (window) arguments.push_back("window");
    RunResult run = RunProgram(probe_, arguments);
    EXPECT_EQ(run.exit_code, 0);
    std::string text;
    for (char c : run.output) {
      if (c != '\r') text.push_back(c);
    }
    return text;
  }
  std::string Check(unsigned format, int mode, bool window) const {
    return Check(std::to_string(format), std::to_string(mode), window);
  }

  const ScratchFolder &folder() const { return folder_; }

 private:
  ScratchFolder folder_;
  std::string probe_;
};

Renamed SameNames(const std::vector<std::string> &names) {
  Renamed pairs;
  for (const std::string &name : names) pairs.emplace_back(name, name);
  return pairs;
}

ProbeFolder ProbeFolder::Named(const std::vector<std::string> &names, const std::string &variant) {
  return ProbeFolder(SameNames(names), variant);
}

std::vector<std::string> AllBut(const std::vector<std::string> &missing) {
  std::vector<std::string> names;
  for (const std::string &name : kAllLibraries) {
    bool skip = false;
    for (const std::string &gone : missing) skip = skip || gone == name;
    if (!skip) names.push_back(name);
  }
  return names;
}

}  // namespace

TEST(CheckAll, ResultMaskForInstalledSets) {
  const struct {
    const char *label;
    std::vector<std::string> installed;
    const char *variant;
    unsigned expected;
  } kCases[] = {
      {"none", {}, "all", 0},
      {"all", kAllLibraries, "all", kAllFormats},
      {"only Unrar32.dll", {"Unrar32.dll"}, "all", ARC_FORMAT_RAR},
      {"only Unrar.dll", {"Unrar.dll"}, "all", ARC_FORMAT_RAR},
      {"all but chromakey.dll", AllBut({"chromakey.dll"}), "all", kAllFormats - 1},
      {"all but both RAR libraries", AllBut({"Unrar32.dll", "Unrar.dll"}), "all",
       kAllFormats - ARC_FORMAT_RAR},
      {"LZH and TAR", {"unlha32.dll", "tar32.dll"}, "all", ARC_FORMAT_LZH | ARC_FORMAT_TAR},
      // A library without any entry point is still installed: the check only loads it.
      {"all, without entry points", kAllLibraries, "none", kAllFormats},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    ProbeFolder probe = ProbeFolder::Named(c.installed, c.variant);
    EXPECT_EQ(probe.Check(ARC_FORMAT_NONE, ARC_CHECK_ALL, false), Report({}, c.expected));
    EXPECT_EQ(probe.Check(ARC_FORMAT_NONE, ARC_CHECK_ALL, true),
              Report(WarningsFor(c.expected), c.expected));
  }
}

TEST(CheckAll, NineWarningsInTableOrderWhenNoneIsInstalled) {
  ProbeFolder probe = ProbeFolder::Named({});
  EXPECT_EQ(probe.Check(ARC_FORMAT_NONE, ARC_CHECK_ALL, true),
            Report({"unlha32.dllが開けません", "unzip32.dllが開けません", "cab32.dllが開けません",
                    "UnGCA32.dllが開けません", "Ish32.dllが開けません", "UnAceV2.dllが開けません",
                    "Unrar.dllが開けません", "Yz1.dllが開けません", "tar32.dllが開けません"},
                   0));
}

TEST(CheckAll, FileThatIsNoLibraryDoesNotCount) {
  ProbeFolder probe = ProbeFolder::Named({"Unrar.dll", "tar32.dll"});
  // Unrar32.dll does not load, so the RAR row falls back to Unrar.dll.
  ASSERT_TRUE(WriteFile(probe.folder() / "Unrar32.dll", "MZ not a library"));
  ASSERT_TRUE(WriteFile(probe.folder() / "unlha32.dll", ""));
  ASSERT_TRUE(MakeFolder(probe.folder() / "unzip32.dll"));
  unsigned expected = ARC_FORMAT_RAR | ARC_FORMAT_TAR;
  EXPECT_EQ(probe.Check(ARC_FORMAT_NONE, ARC_CHECK_ALL, true),
            Report(WarningsFor(expected), expected));
}

TEST(CheckOne, EachRowAloneInstalledOrMissing) {
  ProbeFolder all = ProbeFolder::Named(kAllLibraries);
  ProbeFolder none = ProbeFolder::Named({});
  for (const auto &row : kRows) {
    SCOPED_TRACE(row.library);
    EXPECT_EQ(all.Check(row.format, ARC_CHECK_ONE, true), Report({}, row.format));
    // Chromakey warns nothing, even with a window.
    std::vector<std::string> warnings;
    if (row.warning != nullptr) warnings.push_back(row.warning);
    EXPECT_EQ(none.Check(row.format, ARC_CHECK_ONE, true), Report(warnings, 0));
    EXPECT_EQ(none.Check(row.format, ARC_CHECK_ONE, false), Report({}, 0));
  }
}

TEST(CheckOne, AnswersOnlyTheGivenRow) {
  // Everything but LZH installed: asking for LZH neither reports nor warns about others.
  ProbeFolder probe = ProbeFolder::Named(AllBut({"unlha32.dll"}));
  EXPECT_EQ(probe.Check(ARC_FORMAT_LZH, ARC_CHECK_ONE, true),
            Report({"unlha32.dllが開けません"}, 0));
  EXPECT_EQ(probe.Check(ARC_FORMAT_ZIP, ARC_CHECK_ONE, true), Report({}, ARC_FORMAT_ZIP));
}

TEST(CheckOne, RarFromEitherLibrary) {
  const struct {
    std::vector<std::string> installed;
    unsigned expected;
  } kCases[] = {
      {{"Unrar32.dll"}, ARC_FORMAT_RAR},
      {{"Unrar.dll"}, ARC_FORMAT_RAR},
      {{"Unrar32.dll", "Unrar.dll"}, ARC_FORMAT_RAR},
      {AllBut({"Unrar32.dll", "Unrar.dll"}), 0},
  };
  for (const auto &c : kCases) {
    ProbeFolder probe = ProbeFolder::Named(c.installed);
    SCOPED_TRACE(c.installed.empty() ? "" : c.installed.front());
    std::vector<std::string> warnings;
    if (c.expected == 0) warnings.push_back("Unrar.dllが開けません");
    EXPECT_EQ(probe.Check(ARC_FORMAT_RAR, ARC_CHECK_ONE, true), Report(warnings, c.expected));
  }
}

TEST(CheckOne, CodesAndModesThatNameNoRowProbeNothing) {
  ProbeFolder all = ProbeFolder::Named(kAllLibraries);
  ProbeFolder none = ProbeFolder::Named({});
  // Codes of no row: none, two bits, a bit past the table, every bit.
  for (const char *format : {"0", "3", "1024", "192", "0xFFFFFFFF"}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(all.Check(format, "1", true), Report({}, 0));
    EXPECT_EQ(none.Check(format, "1", true), Report({}, 0));
  }
  // Modes other than all and one, with a code of a row and with none.
  for (const char *mode : {"2", "-1", "3", "0x7FFFFFFF", "-2147483648"}) {
    for (const char *format : {"0", "2", "64"}) {
      SCOPED_TRACE(std::string(mode) + " " + format);
      EXPECT_EQ(all.Check(format, mode, true), Report({}, 0));
      EXPECT_EQ(none.Check(format, mode, true), Report({}, 0));
    }
  }
}

TEST(CheckLoading, FileNamesMatchWithoutRegardToCase) {
  ProbeFolder probe({{"chromakey.dll", "CHROMAKEY.DLL"},
                     {"unlha32.dll", "UNLHA32.DLL"},
                     {"unzip32.dll", "Unzip32.Dll"},
                     {"cab32.dll", "CAB32.dll"},
                     {"UnGCA32.dll", "ungca32.dll"},
                     {"Ish32.dll", "ISH32.DLL"},
                     {"UnAceV2.dll", "UnAceV2.Dll"},
                     {"Unrar32.dll", "unrar32.DLL"},
                     {"Yz1.dll", "yz1.DLL"},
                     {"tar32.dll", "TAR32.Dll"}});
  EXPECT_EQ(probe.Check(ARC_FORMAT_NONE, ARC_CHECK_ALL, true), Report({}, kAllFormats));
  EXPECT_EQ(probe.Check(ARC_FORMAT_ACE, ARC_CHECK_ONE, true), Report({}, ARC_FORMAT_ACE));

  ProbeFolder second_rar(Renamed{{"Unrar.dll", "UNRAR.dll"}});
  EXPECT_EQ(second_rar.Check(ARC_FORMAT_RAR, ARC_CHECK_ONE, true), Report({}, ARC_FORMAT_RAR));
}

TEST(CheckLoading, NeverFromTheCurrentFolder) {
  ProbeFolder planted = ProbeFolder::Named(kAllLibraries);
  ProbeFolder probe = ProbeFolder::Named({});
  std::string previous = CurrentFolder();
  ASSERT_TRUE(ChangeFolder(planted.folder().path()));
  std::string check_all = probe.Check(ARC_FORMAT_NONE, ARC_CHECK_ALL, true);
  std::string check_one = probe.Check(ARC_FORMAT_LZH, ARC_CHECK_ONE, true);
  ASSERT_TRUE(ChangeFolder(previous));
  EXPECT_EQ(check_all, Report(WarningsFor(0), 0));
  EXPECT_EQ(check_one, Report({"unlha32.dllが開けません"}, 0));
}
