// The per-archive folder of -c is a new or plain folder inside the destination: never the
// destination itself, never its parent, never something else standing under that name.
// Each case compares the whole scratch tree, as the file system lists it, before and after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract_harness.h"
#include "support.h"

namespace {

using harness::EnvironmentScope;
using harness::Installation;

struct RefusedCase {
  const char *name;
  const char *archive;  // written into the data folder
  const char *request;
};

// Stems "." and "..", through every kind of destination and through RAR, which makes its
// folder before it loads a library; ".. " is what Windows reads as "..".
const RefusedCase kRefused[] = {
    {"DotStemQuoted", "..zip", "{d}..zip \"{o}in{s}\" -c"},
    {"DotDotStemQuoted", "...zip", "{d}...zip \"{o}in{s}\" -c"},
    {"DotDotStemLzh", "...lzh", "{d}...lzh \"{o}\" -c"},
    {"DotDotStemGzip", "...gz", "{d}...gz \"{o}\" -c"},
    {"DotDotStemRar", "...rar", "{d}...rar \"{o}\" -c"},
    {"DotDotStemSameFolder", "...zip", "{d}...zip -a -c"},
    {"DotDotStemProgramFolder", "...zip", "{d}...zip -c"},
    {"DotDotStemWithoutSeparator", "...zip", "{d}...zip \"{O}\" -c"},
    {"DotDotBlankStem", ".. .zip", "{d}.. .zip \"{o}\" -c -o"},
    {"FileWhereFolderGoes", "a.zip", "{d}a.zip \"{d}\" -c"},
};

void PrintTo(const RefusedCase &row, std::ostream *out) { *out << row.name; }

class RefusedFolder : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFolder, NothingCreatedNothingCalled) {
  const RefusedCase &row = GetParam();
  Installation installation(harness::ProbePath(), "");
  ASSERT_TRUE(MakeFolder(installation.Expand("{o}in")));
  ASSERT_TRUE(WriteFile(installation.InData(row.archive), harness::ArchiveBytes(row.archive)));
  // Where "-c" on a.zip in the data folder would go stands the file "a".
  ASSERT_TRUE(WriteFile(installation.InData("a"), "a file"));
  EnvironmentScope environment;
  environment.Set("ARCLIB_FAKE_LOG", installation.log());
  std::vector<std::string> before = ListFolder(installation.scratch(), true);

  harness::ProbeReport report =
      harness::RunExtract(installation, installation.Expand(row.request), true);
  EXPECT_EQ(report.result, 0);
  EXPECT_EQ(report.events, std::vector<std::string>{});
  EXPECT_EQ(installation.Calls(), std::vector<std::string>{});
  EXPECT_EQ(ListFolder(installation.scratch(), true), before);
  EXPECT_EQ(ReadFile(installation.InData("a")), "a file");
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedFolder, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedCase> &info) {
                           return std::string(info.param.name);
                         });

// Stems that only look like them are ordinary names, and a folder that is there already
// is used as it is.
TEST(PerArchiveFolder, NamesNearTheDotsAndExistingFolders) {
  const struct {
    const char *archive;
    const char *request;
    const char *folder;
  } kAllowed[] = {
      {"...a.zip", "{d}...a.zip \"{o}\" -c", "{o}...a{s}"},
      {"a...zip", "{d}a...zip \"{o}\" -c", "{o}a..{s}"},
      {"a.zip", "{d}a.zip \"{o}in{s}\" -c", "{o}in{s}a{s}"},
  };
  for (const auto &allowed : kAllowed) {
    Installation installation(harness::ProbePath(), "");
    ASSERT_TRUE(MakeFolder(installation.Expand("{o}in")));
    ASSERT_TRUE(MakeFolder(installation.Expand("{o}in{s}a")));
    ASSERT_TRUE(
        WriteFile(installation.InData(allowed.archive), harness::ArchiveBytes(allowed.archive)));
    EnvironmentScope environment;
    environment.Set("ARCLIB_FAKE_LOG", installation.log());
    harness::ProbeReport report =
        harness::RunExtract(installation, installation.Expand(allowed.request), false);
    std::string folder = installation.Expand(allowed.folder);
    EXPECT_EQ(report.result, 1) << allowed.request;
    EXPECT_EQ(installation.Calls(), std::vector<std::string>{"unzip32.dll|UnZip|null|-x  \"" +
                                                             installation.InData(allowed.archive) +
                                                             "\" \"" + folder + "\"|null|0"});
    EXPECT_TRUE(FolderExists(folder)) << folder;
  }
}

}  // namespace
