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
    EXPECT_EQ(DetectWithStderrCaptured(TestWindow(), path),
              "ERROR: 対象のファイルが開けません\r\n");
    EXPECT_EQ(DetectWithStderrCaptured(nullptr, path), "");
  }
}

}  // namespace
