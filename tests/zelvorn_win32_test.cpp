// Zelvorn on Win32: the program splits its raw command line itself, so backslashes
// before quotes decide where one request ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract_harness.h"
#include "support.h"

namespace {

using harness::EnvironmentScope;
using harness::Installation;

const char kBanner[] = "Archiver SDK Library Sample Program\r\narclib console sample\r\n\r\n\r\n";
const char kPrompt[] = "\r\n\r\nPress any key to end";

struct RawCase {
  const char *command_line;
  int exit_code;
  std::string output;  // between the banner and the prompt
  std::vector<std::string> calls;
  const char *made;
  const char *absent;
};

TEST(ZelvornCommandLine, BackslashesBeforeQuotes) {
  const RawCase kCases[] = {
      // One argument that carries the whole request.
      {R"(Zelvorn "{d}a.lzh \"{O}\\\" -c")",
       0,
       "",
       {R"(unlha32.dll|Unlha|null|e "{d}a.lzh" -x1m1 "{o}a{s}"|null|0)"},
       "{o}a",
       ""},
      // The destination as a word of its own: \" is a literal quote, so the second
      // request runs to the end of the line and names no archive.
      {R"(Zelvorn "{d}a.lzh" "{O}\" -c)",
       1,
       "[{O}\" -c]\r\n解凍できません\r\n",
       {R"(unlha32.dll|Unlha|null|e "{d}a.lzh" -x1m1 "{a}"|null|0)"},
       "",
       "{a}a"},
  };
  for (const RawCase &raw : kCases) {
    Installation installation(JoinPath(BinFolder(), ExecutableName("Zelvorn")), "");
    EnvironmentScope environment;
    environment.Set("ARCLIB_FAKE_LOG", installation.log());
    std::string line = installation.Expand(raw.command_line);
    std::string home = CurrentFolder();
    ASSERT_TRUE(ChangeFolder(installation.data()));
    RunResult run = RunCommandLine(installation.program(), line);
    ASSERT_TRUE(ChangeFolder(home));
    EXPECT_EQ(run.exit_code, raw.exit_code) << line;
    EXPECT_EQ(run.output, kBanner + installation.Expand(raw.output) + kPrompt) << line;
    std::vector<std::string> calls;
    for (const std::string &call : raw.calls) calls.push_back(installation.Expand(call));
    EXPECT_EQ(installation.Calls(), calls) << line;
    if (raw.made[0] != '\0') {
      EXPECT_TRUE(FolderExists(installation.Expand(raw.made))) << line;
    }
    if (raw.absent[0] != '\0') {
      EXPECT_FALSE(FolderExists(installation.Expand(raw.absent))) << line;
    }
  }
}

}  // namespace
