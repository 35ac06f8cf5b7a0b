// The one command-line shape each entry point accepts.
#include "core/command_line.h"

#include <gtest/gtest.h>

namespace archivers {
namespace {

TEST(ParseCommandLineTest, TakesBothPathsByteForByte) {
  ExtractPaths paths;
  ASSERT_TRUE(ParseCommandLine("e \"/a b/x.lzh\" -x1m1 \"/out dir/\"",
                               {"e", kArchiveWord, "-x1m1", kDestinationWord}, &paths));
  EXPECT_EQ(paths.archive, "/a b/x.lzh");
  EXPECT_EQ(paths.destination, "/out dir");

  ASSERT_TRUE(ParseCommandLine("-x  \"/\xff\\q.zip\" \"/out//\"",
                               {"-x", kArchiveWord, kDestinationWord}, &paths));
  EXPECT_EQ(paths.archive, "/\xff\\q.zip");
  EXPECT_EQ(paths.destination, "/out");

  ASSERT_TRUE(
      ParseCommandLine("x \"/a.tar\" \"/\"", {"x", kArchiveWord, kDestinationWord}, &paths));
  EXPECT_EQ(paths.destination, "/");
}

class BadCommandLineTest : public testing::TestWithParam<const char*> {};

TEST_P(BadCommandLineTest, IsRefused) {
  ExtractPaths paths;
  EXPECT_FALSE(ParseCommandLine(GetParam(), {"-x", kArchiveWord, kDestinationWord}, &paths))
      << GetParam();
}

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
                                         "-x a\"b \"/out\""));

TEST(ParseCommandLineTest, NullLineIsRefused) {
  ExtractPaths paths;
  EXPECT_FALSE(ParseCommandLine(nullptr, {"-x", kArchiveWord, kDestinationWord}, &paths));
}

}  // namespace
}  // namespace archivers
