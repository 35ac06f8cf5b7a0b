// ArcExtract and ArcDetectFormat from 8 threads at once, 1,000 calls each, on archives and
// destinations of their own: every result right, and every call the stand-in libraries
// received carries the archive and the destination of the thread that made it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stress_install.h"
#include "support.h"

namespace {

// The Win32 builds of the stand-ins (the build says which these are) carry a static C++
// runtime that keeps a TLS slot for every time they are loaded, so that a process runs out
// of slots after about a thousand loads; and their appends to the call log are a seek and a
// write, which threads can interleave. There the tool keeps the libraries loaded through
// the run and checks the results alone.
const bool kWin32Fakes = ARCLIB_WIN32_FAKES;

TEST(Concurrency, EightThreadsExtractAndDetectAtOnce) {
  stress::Installation installation(false);
  std::vector<std::string> arguments = {"threads", "8", "1000", installation.work()};
  if (kWin32Fakes) {
    arguments.push_back("pinned");
  } else {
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
