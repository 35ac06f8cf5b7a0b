// ArcExtract's -d on POSIX: the desktop folder comes from the user-dirs file or $HOME,
// and a request fails when there is none or it leaves no room for what follows.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "extract_harness.h"
#include "support.h"

namespace {

using harness::EnvironmentScope;
using harness::Installation;

struct DesktopCase {
  const char *name;
  std::string home;       // expanded; "<unset>" removes HOME
  const char *config;     // XDG_CONFIG_HOME, expanded
  const char *dirs_file;  // a user-dirs file to write, expanded; "" none
  const char *dirs_text;  // its text, expanded
  const char *request;
  int result;
  const char *destination;  // the one the fake receives; "" nothing called
};

const DesktopCase kCases[] = {
    {"HomeDesktop", "{x}home", "", "", "", "{d}a.zip -d -c", 1, "{x}home/Desktop/a/"},
    {"UserDirsInHome", "{x}home", "", "{x}home/.config/user-dirs.dirs",
     "# comment\n  XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch/\"\n",
     "{d}a.zip -d", 1, "{x}home/Schreibtisch/"},
    {"UserDirsInConfigHome", "{x}home", "{x}conf", "{x}conf/user-dirs.dirs",
     "XDG_DESKTOP_DIR=\"{x}desk\"\n", "{d}a.zip -d -c", 1, "{x}desk/a/"},
    {"RelativeConfigHomeIgnored", "{x}home", "conf", "{x}home/.config/user-dirs.dirs",
     "XDG_DESKTOP_DIR=\"$HOME/Home-Desk\"\n", "{d}a.zip -d", 1, "{x}home/Home-Desk/"},
    {"UnsetHomeFails", "<unset>", "", "", "", "{d}a.zip -d -c", 0, ""},
    {"RelativeHomeFails", "home", "", "", "", "{d}a.zip -d", 0, ""},
    // "{x}home" padded with folders, so that with "/Desktop" it is the longest path: the
    // name fits, the separator after it does not.
    {"DesktopWithoutRoomForSeparator", "<long:1>", "", "", "", "{d}a.zip -d", 0, ""},
    // One byte shorter: the separator fits, the per-archive folder does not.
    {"DesktopWithoutRoomForFolder", "<long:2>", "", "", "", "{d}a.zip -d -c", 0, ""},
    {"MissingDesktopNeverCreated", "{x}nohome", "", "", "", "{d}a.zip -d -c", 0, ""},
    {"DesktopThatIsAFile", "{x}filehome", "", "", "", "{d}a.zip -d", 0, ""},
};

void PrintTo(const DesktopCase &row, std::ostream *out) { *out << row.name; }

class Desktop : public testing::TestWithParam<DesktopCase> {};

TEST_P(Desktop, ChosenForD) {
  const DesktopCase &row = GetParam();
  Installation installation(harness::ProbePath(), "");
  ASSERT_TRUE(MakeFolder(installation.Expand("{x}home")));
  ASSERT_TRUE(MakeFolder(installation.Expand("{x}home/.config")));
  ASSERT_TRUE(MakeFolder(installation.Expand("{x}home/Desktop")));
  ASSERT_TRUE(MakeFolder(installation.Expand("{x}desk")));
  ASSERT_TRUE(MakeFolder(installation.Expand("{x}conf")));
  ASSERT_TRUE(MakeFolder(installation.Expand("{x}home/Schreibtisch")));
  ASSERT_TRUE(MakeFolder(installation.Expand("{x}home/Home-Desk")));
  ASSERT_TRUE(MakeFolder(installation.Expand("{x}filehome")));
  ASSERT_TRUE(WriteFile(installation.Expand("{x}filehome/Desktop"), "a file"));
  std::string home = installation.Expand(row.home);
  if (row.home.rfind("<long:", 0) == 0) {
    // A home whose desktop folder, existing, is ARC_PATH_MAX - 1 - shorter bytes long.
    size_t shorter = row.home[6] - '1';
    home = installation.Expand("{x}home");
    while (home.size() + 100 + 8 < ARC_PATH_MAX - 1 - shorter) {
      home += "/" + std::string(99, 'h');
      ASSERT_TRUE(MakeFolder(home));
    }
    home += "/" + std::string(ARC_PATH_MAX - 1 - shorter - 8 - home.size() - 1, 'h');
    ASSERT_TRUE(MakeFolder(home));
    ASSERT_TRUE(MakeFolder(home + "/Desktop"));
    ASSERT_EQ(home.size() + 8, ARC_PATH_MAX - 1 - shorter);
  }
  if (row.dirs_file[0] != '\0') {
    ASSERT_TRUE(WriteFile(installation.Expand(row.dirs_file), installation.Expand(row.dirs_text)));
  }
  EnvironmentScope environment;
  environment.Set("ARCLIB_FAKE_LOG", installation.log());
  environment.Set("XDG_CONFIG_HOME", installation.Expand(row.config));
  environment.Set("HOME", home);
  if (row.home == "<unset>") unsetenv("HOME");

  harness::ProbeReport report =
      harness::RunExtract(installation, installation.Expand(row.request), true);
  EXPECT_EQ(report.result, row.result);
  EXPECT_EQ(report.events, std::vector<std::string>{});
  EXPECT_EQ(report.loaded, "");
  std::vector<std::string> calls;
  if (row.destination[0] != '\0') {
    std::string destination = installation.Expand(row.destination);
    calls.push_back(installation.Expand("unzip32.dll|UnZip|0x1234|-x  \"{d}a.zip\" \"") +
                    destination + "\"|null|0");
    if (std::string(row.request).find("-c") != std::string::npos) {
      EXPECT_TRUE(FolderExists(destination)) << destination;
    }
  }
  EXPECT_EQ(installation.Calls(), calls);
}

INSTANTIATE_TEST_SUITE_P(Table, Desktop, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DesktopCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace

// The trail byte 0x5C of 表 and ソ is no separator: the per-archive folder goes inside a
// destination ending in 表, and ソ.zip gets the folder ソ. Only here are the bytes of a
// name the OS's own, whatever the locale.
TEST(DoubleByteNames, TrailByteIsNoSeparator) {
  const struct {
    const char *archive;
    const char *request;
    const char *destination;
  } kNames[] = {
      {"a.zip", "{d}a.zip \"{o}表\" -c", "{o}表/a/"},
      {"ソ.zip", "{d}ソ.zip \"{o}\" -c", "{o}ソ/"},
  };
  for (const auto &name : kNames) {
    Installation installation(harness::ProbePath(), "");
    ASSERT_TRUE(MakeFolder(installation.Expand("{o}表")));
    ASSERT_TRUE(WriteFile(installation.InData(name.archive), harness::ArchiveBytes(name.archive)));
    EnvironmentScope environment;
    environment.Set("ARCLIB_FAKE_LOG", installation.log());
    harness::ProbeReport report =
        harness::RunExtract(installation, installation.Expand(name.request), false);
    std::string destination = installation.Expand(name.destination);
    EXPECT_EQ(report.result, 1) << name.request;
    EXPECT_EQ(installation.Calls(), std::vector<std::string>{"unzip32.dll|UnZip|null|-x  \"" +
                                                             installation.InData(name.archive) +
                                                             "\" \"" + destination + "\"|null|0"});
    EXPECT_TRUE(FolderExists(destination)) << destination;
  }
}

// A link where the per-archive folder goes, as an earlier archive could leave one: the
// request is refused before the archiver runs, whatever the link leads to, and the place
// it leads to stays as it was.
TEST(PerArchiveFolder, LinkInItsPlaceIsRefused) {
  const struct {
    const char *name;
    const char *target;  // expanded
  } kLinks[] = {
      {"ToFolderOutside", "{x}elsewhere"}, {"ToFolderInside", "{o}in"}, {"ToFile", "{d}plain.txt"},
      {"Dangling", "{x}missing"},          {"ToParent", ".."},
  };
  for (const auto &link : kLinks) {
    Installation installation(harness::ProbePath(), "");
    ASSERT_TRUE(MakeFolder(installation.Expand("{x}elsewhere")));
    ASSERT_TRUE(MakeFolder(installation.Expand("{o}in")));
    std::string place = installation.Expand("{o}a");
    ASSERT_EQ(symlink(installation.Expand(link.target).c_str(), place.c_str()), 0) << link.name;
    EnvironmentScope environment;
    environment.Set("ARCLIB_FAKE_LOG", installation.log());
    std::vector<std::string> before = ListFolder(installation.scratch(), true);
    for (const char *request :
         {"{d}a.zip \"{o}\" -c", "{d}a.rar \"{O}\" -c", "{d}a.lzh \"{o}\" -c"}) {
      harness::ProbeReport report =
          harness::RunExtract(installation, installation.Expand(request), false);
      EXPECT_EQ(report.result, 0) << link.name << " " << request;
    }
    EXPECT_EQ(installation.Calls(), std::vector<std::string>{}) << link.name;
    EXPECT_EQ(ListFolder(installation.scratch(), true), before) << link.name;
    char resolved[PATH_MAX];
    EXPECT_EQ(realpath(installation.Expand("{x}elsewhere").c_str(), resolved) != nullptr, true);
    EXPECT_EQ(ListFolder(resolved, true), std::vector<std::string>{}) << link.name;
  }
}

// File names may end in dots and blanks here: the archive is the name as written, and
// only the spaces before a quote or an option are dropped.
TEST(NamesAsWritten, TrailingDotsAndBlanksKept) {
  const struct {
    const char *request;
    const char *archive;  // "" when nothing may be called
  } kNames[] = {
      {"{d}x.zip.", "{d}x.zip."}, {"{d}x.zip. \"{o}\"", "{d}x.zip."},
      {"{d}y.zip ", "{d}y.zip "}, {"{d}y.zip  -a", ""},  // the name is "y.zip", which is not there
      {"{d}a.zip.", ""},                                 // "a.zip." is not there, though "a.zip" is
  };
  for (const auto &name : kNames) {
    Installation installation(harness::ProbePath(), "");
    ASSERT_TRUE(WriteFile(installation.InData("x.zip."), harness::ArchiveBytes("x.zip")));
    ASSERT_TRUE(WriteFile(installation.InData("y.zip "), harness::ArchiveBytes("y.zip")));
    EnvironmentScope environment;
    environment.Set("ARCLIB_FAKE_LOG", installation.log());
    std::string home = CurrentFolder();
    ASSERT_TRUE(ChangeFolder(installation.data()));
    harness::ProbeReport report =
        harness::RunExtract(installation, installation.Expand(name.request), false);
    ASSERT_TRUE(ChangeFolder(home));
    std::vector<std::string> calls;
    if (name.archive[0] != '\0') {
      std::string destination = std::string(name.request).find('"') != std::string::npos
                                    ? installation.Expand("{o}")
                                    : installation.Expand("{d}");
      calls.push_back("unzip32.dll|UnZip|null|-x  \"" + installation.Expand(name.archive) +
                      "\" \"" + destination + "\"|null|0");
    }
    EXPECT_EQ(report.result, calls.empty() ? 0 : 1) << name.request;
    EXPECT_EQ(installation.Calls(), calls) << name.request;
  }
}
