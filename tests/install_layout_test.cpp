// Where a program finds the archiver libraries once installed: copies of a program that
// uses arclib, linked statically or to libarclib.so.1, in a scratch tree laid out as an
// install, with the stand-in unzip32.dll in one folder or another. The program unpacks a
// ZIP, which succeeds only when that library was loaded.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "support.h"

namespace {

struct Layout {
  const char *label;
  bool shared;              // linked to libarclib.so.1, which sits in lib-elsewhere/
  const char *library_dir;  // where unzip32.dll is, relative to the scratch tree
  const char *environment;  // ARCLIB_ARCHIVER_DIR, relative to the scratch tree; or null
  bool absolute;            // ARCLIB_ARCHIVER_DIR made absolute
  bool loads;
};

// bin/ holds the program and is also the current directory unless `library_dir` is
// "work", which then is.
const Layout kLayouts[] = {
    {"BesideTheProgram", false, "bin", nullptr, false, true},
    {"InstallFolderFromThePrograms", false, "bin/" ARCLIB_ARCHIVERS_FROM_BIN, nullptr, false, true},
    {"NeverTheCurrentDirectory", false, "work", nullptr, false, false},
    {"NamedByTheEnvironment", false, "extra", "extra", true, true},
    {"NeverARelativeEnvironmentValue", false, "work", ".", false, false},
    {"BesideTheSharedLibrary", true, "lib-elsewhere", nullptr, false, true},
    {"InstallFolderFromTheSharedLibrary", true, "lib-elsewhere/arclib", nullptr, false, true},
    {"SharedNeverTheCurrentDirectory", true, "work", nullptr, false, false},
};

// Makes `path` and the folders above it that are missing.
bool MakeFolders(const std::string &path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (!FolderExists(folder) && !MakeFolder(folder)) return false;
    if (slash == std::string::npos) return true;
  }
}

void PrintTo(const Layout &layout, std::ostream *out) { *out << layout.label; }

class InstallLayout : public testing::TestWithParam<Layout> {};

TEST_P(InstallLayout, FindsTheArchiverLibrariesOnlyWhereInstalled) {
  const Layout &layout = GetParam();
  ScratchFolder tree;
  for (const char *folder : {"bin", "work", "extra", "lib-elsewhere", "out"}) {
    ASSERT_TRUE(MakeFolder(tree / folder));
  }
  const std::string library_dir = tree / layout.library_dir;
  ASSERT_TRUE(MakeFolders(library_dir));
  ASSERT_TRUE(CopyFileTo(FakesFolder("all") + "unzip32.dll", JoinPath(library_dir, "unzip32.dll")));

  const std::string name = layout.shared ? "layout_shared" : "layout_static";
  const std::string program = JoinPath(tree / "bin", name);
  ASSERT_TRUE(CopyFileTo(JoinPath(TestsFolder(), name), program));
  if (layout.shared) {
    ASSERT_TRUE(CopyFileTo(JoinPath(BinFolder(), "libarclib.so.1"),
                           JoinPath(tree / "lib-elsewhere", "libarclib.so.1")));
    setenv("LD_LIBRARY_PATH", (tree / "lib-elsewhere").c_str(), 1);
  }
  if (layout.environment != nullptr) {
    std::string value = layout.absolute ? tree / layout.environment : layout.environment;
    setenv("ARCLIB_ARCHIVER_DIR", value.c_str(), 1);
  }
  const std::string previous = CurrentFolder();
  ASSERT_TRUE(
      ChangeFolder(std::string(layout.library_dir) == "work" ? tree / "work" : tree / "bin"));
  RunResult run = RunProgram(program, {ARCLIB_SAMPLE_ZIP, tree / "out"});
  ChangeFolder(previous);
  unsetenv("LD_LIBRARY_PATH");
  unsetenv("ARCLIB_ARCHIVER_DIR");

  EXPECT_EQ(run.output, "format 4\n");
  EXPECT_EQ(run.exit_code, layout.loads ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, InstallLayout, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout> &info) {
                           return std::string(info.param.label);
                         });

}  // namespace
