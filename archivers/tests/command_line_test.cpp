// The one command-line shape each entry point accepts.
#include <gtest/gtest.h>

#include <string>

#include "core/archiver.h"

namespace {

// Tests the parser that takes an archive path and a destination path out of a command line. Each
// shape is a nullptr-ended list of the tokens expected in order, with marker entries where a
// quoted path belongs. Parse runs one line against one shape and folds the outcome into a single
// string, so accepted and refused lines are compared the same way.
const char* const kLzhShape[] = {"e", ARCHIVER_WORD_ARCHIVE, "-x1m1", ARCHIVER_WORD_DESTINATION,
                                 nullptr};
const char* const kZipShape[] = {"-x", ARCHIVER_WORD_ARCHIVE, ARCHIVER_WORD_DESTINATION, nullptr};
const char* const kTarShape[] = {"x", ARCHIVER_WORD_ARCHIVE, ARCHIVER_WORD_DESTINATION, nullptr};

// The paths `line` gives, as "archive|destination"; "refused" for another shape.
std::string Parse(const char* line, const char* const* shape) {
  archiver_paths paths;
  int status = archiver_parse_command_line(line, shape, &paths);
  if (status != ARCHIVER_OK) {
    EXPECT_EQ(status, ARCHIVER_BAD_COMMAND_LINE);
    // Nothing initialises paths before the call, so this holds only if the parser itself nulls
    // archive when it refuses a line.
    EXPECT_EQ(paths.archive, nullptr);
    return "refused";
  }
  std::string result = std::string(paths.archive) + "|" + paths.destination;
  // Both strings must be copied into result before this call releases them.
  archiver_free_paths(&paths);
  return result;
}

TEST(ParseCommandLineTest, TakesBothPathsByteForByte) {
  // Blanks inside the quotes stay, while the slash ending the destination is dropped.
  EXPECT_EQ(Parse("e \"/a b/x.lzh\" -x1m1 \"/out dir/\"", kLzhShape), "/a b/x.lzh|/out dir");
  // The byte 0xff, which is never valid UTF-8, and the backslash pass unchanged; both trailing
  // slashes go.
  EXPECT_EQ(Parse("-x  \"/\xff\\q.zip\" \"/out//\"", kZipShape), "/\xff\\q.zip|/out");
  // The root keeps its only slash, as stripping it would leave an empty path.
  EXPECT_EQ(Parse("x \"/a.tar\" \"/\"", kTarShape), "/a.tar|/");
  // Tabs separate tokens as spaces do, and blanks at either end are ignored.
  EXPECT_EQ(Parse("\t-x \"/a.zip\"\t\"/o\"  ", kZipShape), "/a.zip|/o");
}

class BadCommandLineTest : public testing::TestWithParam<const char*> {};

TEST_P(BadCommandLineTest, IsRefused) { EXPECT_EQ(Parse(GetParam(), kZipShape), "refused"); }

INSTANTIATE_TEST_SUITE_P(Table, BadCommandLineTest,
                         testing::Values("", "   ", "-x", "-x \"/a.zip\"",
                                         "-x /a.zip /out",                // paths must be quoted
                                         "-x \"/a.zip\" /out",            //
                                         "x \"/a.zip\" \"/out\"",         // wrong switch
                                         "-X \"/a.zip\" \"/out\"",        //
                                         "\"-x\" \"/a.zip\" \"/out\"",    // switch quoted
                                         "-x \"\" \"/out\"",              // empty path
                                         "-x \"/a.zip\" \"/out",          // unterminated
                                         "-x \"/a.zip\"\"/out\"",         // no blank between
                                         "-x \"/a.zip\"x \"/out\"",       //
                                         "-x \"/a.zip\" \"/out\" extra",  //
                                         "-x \"/a.zip\" \"/out\" \"",     //
                                         "-xx \"/a.zip\" \"/out\"",       //
                                         "-x a\"b \"/out\""));

TEST(ParseCommandLineTest, NullLineIsRefused) {
  archiver_paths paths;
  EXPECT_EQ(archiver_parse_command_line(nullptr, kZipShape, &paths), ARCHIVER_BAD_COMMAND_LINE);
}

}  // namespace
