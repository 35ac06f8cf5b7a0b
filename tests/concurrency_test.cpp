// ArcExtract and ArcDetectFormat from 8 threads at once, 1,000 calls each, on archives and
// destinations of their own: every result right, and every call the stand-in libraries
// received carries the archive and the destination of the thread that made it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stress_install.h"
#include "support.h"

namespace {

// On Win32 (the build says whether these are the Win32 stand-ins) an append to the call
// log is a seek and a write, which threads can interleave: there the results alone are
// checked.
const bool kWin32Fakes = ARCLIB_WIN32_FAKES;

TEST(Concurrency, EightThreadsExtractAndDetectAtOnce) {
  stress::Installation installation(false);
  std::vector<std::string> arguments = {"threads", "8", "1000", installation.work()};
  if (!kWin32Fakes) {
    // Read by the stand-ins in the tool's process.
    SetEnvironment("ARCLIB_FAKE_LOG", JoinPath(installation.work(), "calls.log"));
  }
  RunResult run = RunProgram(installation.program(), arguments);
  SetEnvironment("ARCLIB_FAKE_LOG", "");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::vector<std::string> lines = stress::Lines(run.output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "done|0") << run.output;
}

}  // namespace
