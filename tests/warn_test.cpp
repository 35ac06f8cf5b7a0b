// Tests of the real warning on POSIX: a line on standard error, only with a window.
#include <stdint.h>

#include <string>

#include "arclib/arclib.h"
#include "gtest/gtest.h"
#include "support.h"

namespace {

ArcWindow TestWindow() { return reinterpret_cast<ArcWindow>(static_cast<uintptr_t>(0x1234)); }

std::string DetectWithStderrCaptured(ArcWindow window, const std::string &path) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(ArcDetectFormat(window, path.c_str()), ARC_FORMAT_NONE);
  return testing::internal::GetCapturedStderr();
}

TEST(WarnTest, OpenFailureIsOneErrorLineWithAWindowOnly) {
  ScratchFolder folder;
  const std::string paths[] = {folder / "missing.lzh", folder.path()};
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    // In the charset of the user's locale, with LF.
    SetEnvironment("LC_ALL", "ja_JP.UTF-8");
    EXPECT_EQ(
        DetectWithStderrCaptured(TestWindow(), path),
        "ERROR: \xE5\xAF\xBE\xE8\xB1\xA1\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4"
        "\xE3\x83\xAB\xE3\x81\x8C\xE9\x96\x8B\xE3\x81\x91\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\n");
    EXPECT_EQ(DetectWithStderrCaptured(nullptr, path), "");
    // In English under any other locale, never as question marks.
    SetEnvironment("LC_ALL", "C");
    EXPECT_EQ(DetectWithStderrCaptured(TestWindow(), path), "ERROR: cannot open the file\n");
  }
}

// The warnings that name a library keep its name in English.
TEST(WarnTest, LibraryWarningsInEnglish) {
  SetEnvironment("LC_ALL", "C.UTF-8");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ArcCheckLibraries(TestWindow(), ARC_FORMAT_GCA, ARC_CHECK_ONE), ARC_FORMAT_NONE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: cannot load UnGCA32.dll\n");
}

}  // namespace
