// Win32 only: after the program's folder and the system folders, the absolute entries of
// PATH are searched for an archiver library, and no relative entry is.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "arclib/arclib.h"
#include "support.h"

namespace {

// Restores PATH when the test ends, however it ends.
class PathGuard {
 public:
  explicit PathGuard(const std::string &saved) : saved_(saved) {}
  ~PathGuard() { SetEnvironment("PATH", saved_); }

 private:
  std::string saved_;
};

// arcprobe's report of ArcCheckLibraries(format, ARC_CHECK_ONE) with a window, run from
// `folder` that holds no library; '\r' dropped.
std::string CheckOne(const ScratchFolder &folder, unsigned format) {
  RunResult run =
      RunProgram(folder / "arcprobe.exe", {"check", std::to_string(format), "1", "window"});
  std::string text;
  for (char c : run.output) {
    if (c != '\r') text.push_back(c);
  }
  return text;
}

}  // namespace

TEST(CheckPathWin32, AbsoluteEntriesOfPathAreSearchedRelativeOnesAreNot) {
  ScratchFolder probe;
  ASSERT_TRUE(CopyFileTo(JoinPath(TestsFolder(), "arcprobe.exe"), probe / "arcprobe.exe"));
  ScratchFolder parent;
  std::string libraries = parent / "libs";
  ASSERT_TRUE(MakeFolder(libraries));
  ASSERT_TRUE(CopyFileTo(FakesFolder("all") + "unlha32.dll", JoinPath(libraries, "unlha32.dll")));
  ASSERT_TRUE(CopyFileTo(FakesFolder("all") + "Unrar.dll", JoinPath(libraries, "Unrar.dll")));

  const char *path = getenv("PATH");
  std::string saved = path != nullptr ? path : "";
  ASSERT_FALSE(saved.empty());
  PathGuard guard(saved);
  std::string previous = CurrentFolder();
  ASSERT_TRUE(ChangeFolder(parent.path()));

  const std::string found = "result|2\nloaded|\n";
  const std::string missing = "warning|unlha32.dllが開けません\nresult|0\nloaded|\n";
  const struct {
    std::string entries;
    std::string expected;
  } kCases[] = {
      {libraries, found}, {libraries + "\\", found}, {";;" + libraries + ";", found},
      {"libs", missing},  {".\\libs", missing},      {"libs;.", missing},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.entries);
    SetEnvironment("PATH", c.entries + ";" + saved);
    EXPECT_EQ(CheckOne(probe, ARC_FORMAT_LZH), c.expected);
  }
  // The second RAR library is looked for along PATH too.
  SetEnvironment("PATH", libraries + ";" + saved);
  EXPECT_EQ(CheckOne(probe, ARC_FORMAT_RAR), "result|64\nloaded|\n");
  ASSERT_TRUE(ChangeFolder(previous));
}

// A PATH entry whose last character is ソ (83 5C in Shift-JIS) does not end in a
// separator: the library file is looked for inside that folder. The folder is made with
// the wide calls; the probe's ANSI code page is Shift-JIS as this process's is (the build
// runs this binary under a Japanese locale, which Wine follows).
TEST(CheckPathWin32, EntryEndingInTrailByte5CIsAFolderOfItsOwn) {
  ASSERT_EQ(GetACP(), 932u) << "run under a Japanese locale";
  ScratchFolder probe;
  ASSERT_TRUE(CopyFileTo(JoinPath(TestsFolder(), "arcprobe.exe"), probe / "arcprobe.exe"));
  ScratchFolder parent;
  std::wstring folder(parent.path().begin(), parent.path().end());
  folder += L"\\libs\u30BD";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  std::string fake = FakesFolder("all") + "unlha32.dll";
  std::wstring wide_fake(fake.begin(), fake.end());
  ASSERT_TRUE(CopyFileW(wide_fake.c_str(), (folder + L"\\unlha32.dll").c_str(), TRUE));

  const char *path = getenv("PATH");
  std::string saved = path != nullptr ? path : "";
  PathGuard guard(saved);
  std::wstring wide_saved(saved.begin(), saved.end());
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (folder + L";" + wide_saved).c_str()));
  EXPECT_EQ(CheckOne(probe, ARC_FORMAT_LZH), "result|2\nloaded|\n");
}
