// Tests of TypeCheck started with raw command lines: what it splits is what it prints.
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support.h"

namespace {

// Starts TypeCheck with raw command lines, reads back the arguments it echoes and compares them
// with the expected split. EchoOf turns the captured output into an Echo, which every test here
// compares. The tests cover the splitting rules, the end of the program's name, and a quoted path
// that goes on to format detection.
std::string TypeCheck() { return JoinPath(BinFolder(), ExecutableName("TypeCheck")); }

// The arguments TypeCheck echoed in its "[...]" lines, each with the line that follows.
struct Echo {
  // Parallel lists: sentences[i] is the output line right after the echo of arguments[i].
  std::vector<std::string> arguments;
  std::vector<std::string> sentences;
};

Echo EchoOf(const RunResult &result) {
  std::vector<std::string> lines;
  std::istringstream stream(result.output);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  Echo echo;
  // The last line is never taken as an echo, since no sentence could follow it; writing the bound
  // as i + 1 also keeps empty output from wrapping below zero.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string &line = lines[i];
    // The length test protects front() and back() on blank lines. "[]" passes and yields an empty
    // argument, which the "\"\" x" case relies on.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      echo.arguments.push_back(line.substr(1, line.size() - 2));
      echo.sentences.push_back(lines[i + 1]);
    }
  }
  return echo;
}

struct LineCase {
  const char *arguments;  // the raw command line after the program's name
  std::vector<std::string> split;
};

// In the third case three backslashes precede a quote: two collapse into one, the third makes the
// quote literal, giving a\"b, while the backslash before d stays.
const LineCase kCases[] = {
    {"a b", {"a", "b"}},
    {"\"a b\"\tc", {"a b", "c"}},
    {"a\\\\\\\"b c\\d", {"a\\\"b", "c\\d"}},
    {"\"a\"\"b c\"", {"a\"b", "c"}},
    {"\"\" x", {"", "x"}},
    {"\"unclosed x", {"unclosed x"}},
    {"*.zip", {"*.zip"}},
    {"\"表\" \"C:\\表\"", {"表", "C:\\表"}},
    {"\"C:\\data\\a.lzh \\\"D:\\out\\\\\\\" -c -o\"", {"C:\\data\\a.lzh \"D:\\out\\\" -c -o"}},
    {"C:\\data\\a.lzh \"D:\\out\\\" -c", {"C:\\data\\a.lzh", "D:\\out\" -c"}},
};

TEST(CommandLineWin32Test, TypeCheckSplitsItsRawCommandLine) {
  for (const LineCase &c : kCases) {
    SCOPED_TRACE(c.arguments);
    RunResult result = RunCommandLine(TypeCheck(), std::string("TypeCheck.exe ") + c.arguments);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(EchoOf(result).arguments, c.split);
  }
}

TEST(CommandLineWin32Test, ProgramNameEndsAtItsClosingQuoteOrFirstBlank) {
  ScratchFolder folder;
  std::string copy_folder = folder / "with blank";
  ASSERT_TRUE(MakeFolder(copy_folder));
  std::string copy = JoinPath(copy_folder, ExecutableName("TypeCheck"));
  ASSERT_TRUE(CopyFileTo(TypeCheck(), copy));
  // The program to start is passed separately, so the last two lines may name paths that do not
  // exist.
  const std::string lines[] = {
      "\"" + copy + "\" x",
      // A backslash in the name is literal, so this quote closes it.
      "\"C:\\dir\\\" x",
      "C:\\dir\\TypeCheck.exe x",
  };
  for (const std::string &line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(EchoOf(RunCommandLine(copy, line)).arguments, std::vector<std::string>{"x"});
  }
}

TEST(CommandLineWin32Test, QuotedPathWithBlanksIsDetected) {
  ScratchFolder folder;
  std::string files = folder / "my files";
  ASSERT_TRUE(MakeFolder(files));
  std::string archive = JoinPath(files, "a b.lzh");
  // "-lh" at offset 2 is enough for LZH, so no real archive is needed.
  ASSERT_TRUE(WriteFile(archive, "\x26\xC0-lh5-"));
  Echo echo = EchoOf(RunCommandLine(TypeCheck(), "TypeCheck.exe \"" + archive + "\" a"));
  EXPECT_EQ(echo.arguments, (std::vector<std::string>{archive, "a"}));
  EXPECT_EQ(echo.sentences, (std::vector<std::string>{"ファイルはLZH形式で圧縮されています。",
                                                      "非圧縮、もしくは未対応の形式です。"}));
}

}  // namespace
