// Tests of the console programs' command-line splitter.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "split.h"

namespace {

struct SplitCase {
  const char *line;
  std::vector<std::string> arguments;  // the program's name first
};

const SplitCase kCases[] = {
    // Blanks and tabs.
    {"", {""}},
    {"p", {"p"}},
    {"p ", {"p"}},
    {"p a b", {"p", "a", "b"}},
    {"p\ta", {"p", "a"}},
    {"p  a \t b\t\t", {"p", "a", "b"}},
    // Quotes.
    {"p \"a b\" c", {"p", "a b", "c"}},
    {"p \"a\tb\"", {"p", "a\tb"}},
    {"p a\"b c\"d e", {"p", "ab cd", "e"}},
    {"p \"a b", {"p", "a b"}},
    {"p \"\" b", {"p", "", "b"}},
    {"p \"\"", {"p", ""}},
    {"p a \"\"", {"p", "a", ""}},
    // Inside quotes "" gives one quote and ends the quoted part.
    {"p \"a\"\"b c\"", {"p", "a\"b", "c"}},
    {"p \"\"\"\"", {"p", "\""}},
    {"p \"a\"\"\" b\"", {"p", "a\" b"}},
    // Backslashes: literal unless they stand before a quote.
    {"p a\\b c\\\\d", {"p", "a\\b", "c\\\\d"}},
    {"p \\\"a\\\"", {"p", "\"a\""}},
    {"p a\\\\\"b c\"", {"p", "a\\b c"}},
    {"p a\\\\\\\"b", {"p", "a\\\"b"}},
    {"p a\\\\\\\\\"b\"", {"p", "a\\\\b"}},
    {"p \"C:\\dir\\\\\" x", {"p", "C:\\dir\\", "x"}},
    {"p C:\\dir\\", {"p", "C:\\dir\\"}},
    // The trail byte 5C of a double-byte character never escapes a quote.
    {"p \"表\"", {"p", "表"}},
    {"p \"C:\\表\" x", {"p", "C:\\表", "x"}},
    {"p 表\\\"x", {"p", "表\"x"}},
    {"p \"ソ表 a\"", {"p", "ソ表 a"}},
    {"p a\x81", {"p", "a\x81"}},
    // The program's name: quoted it may hold blanks; a backslash in it is literal.
    {"\"C:\\Program Files\\p.exe\" a", {"C:\\Program Files\\p.exe", "a"}},
    {"\"C:\\Program Files\\p.exe\"", {"C:\\Program Files\\p.exe"}},
    {"\"C:\\dir\\\" a", {"C:\\dir\\", "a"}},
    {"C:\\dir\\p.exe a", {"C:\\dir\\p.exe", "a"}},
    {"C:\\dir\\p.exe\t\"a b\"", {"C:\\dir\\p.exe", "a b"}},
    {"C:\\表\\p.exe a", {"C:\\表\\p.exe", "a"}},
    // Wildcards stay as written.
    {"p *.zip ?.lzh", {"p", "*.zip", "?.lzh"}},
    // The extraction request typed as one argument, and the same without the outer quotes.
    {"Zelvorn \"C:\\data\\a.lzh \\\"D:\\out\\\\\\\" -c -o\"",
     {"Zelvorn", "C:\\data\\a.lzh \"D:\\out\\\" -c -o"}},
    {"Zelvorn C:\\data\\a.lzh \"D:\\out\\\" -c", {"Zelvorn", "C:\\data\\a.lzh", "D:\\out\" -c"}},
};

TEST(SplitCommandLineTest, SplitsByTheWin32Rules) {
  for (const SplitCase &c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitToList(c.line), c.arguments);
  }
}

}  // namespace
