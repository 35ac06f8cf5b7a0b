// Zelvorn end to end: a copy of the program beside stand-in archiver libraries, its whole
// standard output byte for byte, the calls the fakes received and its exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract_harness.h"
#include "support.h"

namespace {

using harness::EnvironmentScope;
using harness::Installation;

// Output is compared as one string, so each expected value starts with this text and ends with
// kPrompt, and a test spells out only what is printed between them. The line ends are written as
// explicit \r\n because a bare \n would not match.
const char kBanner[] = "Archiver SDK Library Sample Program\r\narclib console sample\r\n\r\n\r\n";
const char kPrompt[] = "\r\n\r\nPress any key to end";

// The request is echoed in brackets exactly as passed, so callers must expand placeholders first.
std::string Failure(const std::string &request) {
  return "[" + request + "]\r\n解凍できません\r\n";
}

// Builds one log line as the fake library records it, with fields split by | and both paths
// quoted. Both paths must already be expanded.
std::string Unlha(const std::string &archive, const std::string &destination) {
  return "unlha32.dll|Unlha|null|e \"" + archive + "\" -x1m1 \"" + destination + "\"|null|0";
}

std::string ZelvornPath() { return JoinPath(BinFolder(), ExecutableName("Zelvorn")); }

// Runs the installed copy with `arguments` (expanded), from the data folder, stdin empty.
RunResult RunZelvorn(const Installation &installation, const std::vector<std::string> &arguments) {
  // The log path is set before the program starts, because a child process takes its environment
  // at launch.
  EnvironmentScope environment;
  environment.Set("ARCLIB_FAKE_LOG", installation.log());
  std::vector<std::string> expanded;
  for (const std::string &argument : arguments) expanded.push_back(installation.Expand(argument));
  std::string home = CurrentFolder();
  // A relative archive name such as a.zip resolves against this folder. EXPECT is used rather than
  // ASSERT because ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(ChangeFolder(installation.data()));
  RunResult run = RunProgram(installation.program(), expanded);
  EXPECT_TRUE(ChangeFolder(home));
  return run;
}

TEST(Zelvorn, UsageWithoutArgument) {
  Installation installation(ZelvornPath(), "");
  RunResult run = RunZelvorn(installation, {});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, std::string(kBanner) +
                            "パラメータが足りません\r\n"
                            "Zelvorn.exe archive \"extract dir\" -options\r\n"
                            "\r\n"
                            "options:\r\n"
                            "-d Extract Windows Desktop\r\n"
                            "-a Extract Same Folder\r\n"
                            "-c Create Folder\r\n"
                            "-o Open Folder\r\n" +
                            kPrompt);
  EXPECT_EQ(installation.Calls(), std::vector<std::string>{});
}

TEST(Zelvorn, EachArgumentIsOneRequestIntoTheProgramFolder) {
  Installation installation(ZelvornPath(), "");
  // The first archive has a full path and the second a bare name, yet the log must show both under
  // {d}.
  RunResult run = RunZelvorn(installation, {"{d}a.lzh", "a.zip"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, std::string(kBanner) + kPrompt);
  EXPECT_EQ(installation.Calls(),
            (std::vector<std::string>{
                Unlha(installation.Expand("{d}a.lzh"), installation.Expand("{a}")),
                installation.Expand("unzip32.dll|UnZip|null|-x  \"{d}a.zip\" \"{a}\"|null|0")}));
}

TEST(Zelvorn, WholeRequestInOneArgument) {
  Installation installation(ZelvornPath(), "");
  RunResult run = RunZelvorn(installation, {"{d}a.lzh \"{o}\" -c"});
  EXPECT_EQ(run.output, std::string(kBanner) + kPrompt);
  // With -c the destination gains a folder named after the archive, so a.lzh into {o} becomes {o}a
  // plus the separator.
  EXPECT_EQ(installation.Calls(), std::vector<std::string>{Unlha(installation.Expand("{d}a.lzh"),
                                                                 installation.Expand("{o}a{s}"))});
  EXPECT_TRUE(FolderExists(installation.Expand("{o}a")));
}

// Each failure is printed and the next argument still runs.
TEST(Zelvorn, FailuresArePrintedAndDoNotStop) {
  Installation installation(ZelvornPath(), "");
  std::string long_request = installation.Expand("{d}a.lzh");
  // Padding with spaces to one character over ARC_PATH_MAX keeps the name of a usable archive, so
  // length alone sets this request apart from the last one.
  long_request.resize(ARC_PATH_MAX + 1, ' ');
  std::vector<std::string> arguments = {"{d}missing.lzh", "",    "*.lzh",
                                        long_request,     "{O}", "{d}a.lzh"};
  RunResult run = RunZelvorn(installation, arguments);
  EXPECT_EQ(run.exit_code, 1);
  std::string expected = kBanner;
  // Stops before the last argument, which succeeds and prints nothing: six arguments give five
  // failure blocks. The exit status is still 1.
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    expected += Failure(installation.Expand(arguments[i]));
  }
  EXPECT_EQ(run.output, expected + kPrompt);
  // A single call shows that the five failed requests never reached a library.
  EXPECT_EQ(installation.Calls(), std::vector<std::string>{Unlha(installation.Expand("{d}a.lzh"),
                                                                 installation.Expand("{a}"))});
}

TEST(Zelvorn, MissingLibraryPrintsTheFailureLineOnly) {
  Installation installation(ZelvornPath(), "all:unzip32.dll none:unlha32.dll");
  RunResult run = RunZelvorn(installation, {"{d}a.lzh", "{d}a.cab"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, kBanner + Failure(installation.Expand("{d}a.lzh")) +
                            Failure(installation.Expand("{d}a.cab")) + kPrompt);
  EXPECT_EQ(installation.Calls(), std::vector<std::string>{});
}

}  // namespace
