// ArcExtract on Win32: the OS's full path drops the trailing blanks and dots of the
// archive's name, so "a.zip " and "a.zip." name a.zip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract_harness.h"
#include "support.h"

namespace {

using harness::EnvironmentScope;
using harness::Installation;

TEST(FullPathWin32, TrailingBlanksAndDotsDropped) {
  for (const char *request : {"{d}a.zip ", "{d}a.zip.", "{d}a.zip. . \"{o}\""}) {
    Installation installation(harness::ProbePath(), "");
    EnvironmentScope environment;
    environment.Set("ARCLIB_FAKE_LOG", installation.log());
    std::string destination = std::string(request).find('"') != std::string::npos ? "{o}" : "{a}";
    harness::ProbeReport report =
        harness::RunExtract(installation, installation.Expand(request), false);
    EXPECT_EQ(report.result, 1) << request;
    EXPECT_EQ(installation.Calls(),
              std::vector<std::string>{installation.Expand(
                  "unzip32.dll|UnZip|null|-x  \"{d}a.zip\" \"" + destination + "\"|null|0")})
        << request;
  }
}

}  // namespace
