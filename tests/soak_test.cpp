// 10,000 requests in one process leave resident memory, open descriptors and mapped files
// where the first hundred left them, and valgrind's memcheck finds no leak and no error in
// a run of 100. The figures come from /proc/self.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "stress_install.h"
#include "support.h"

namespace {

struct Figures {
  long requests = -1, rss_kb = -1, descriptors = -1, mapped_files = -1;
};

// The "figures|..." lines of a soak run, in order.
std::vector<Figures> ParseFigures(const std::string &output) {
  std::vector<Figures> all;
  for (const std::string &line : stress::Lines(output)) {
    Figures figures;
    if (sscanf(line.c_str(), "figures|%ld|%ld|%ld|%ld", &figures.requests, &figures.rss_kb,
               &figures.descriptors, &figures.mapped_files) == 4) {
      all.push_back(figures);
    }
  }
  return all;
}

TEST(Soak, TenThousandRequestsHoldMemoryDescriptorsAndModules) {
  stress::Installation installation(true);
  RunResult run = RunProgram(installation.program(), {"soak", "10000", installation.work()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  std::vector<Figures> figures = ParseFigures(run.output);
  ASSERT_EQ(figures.size(), 2u) << run.output;
  const Figures &early = figures[0], &late = figures[1];
  ASSERT_EQ(early.requests, 100);
  ASSERT_EQ(late.requests, 10000);
  EXPECT_EQ(late.descriptors, early.descriptors);
  EXPECT_EQ(late.mapped_files, early.mapped_files);
  // The sanitizers hold freed memory back on purpose, so only a plain build's resident
  // memory says anything. 512 kB allows for the allocator and the dynamic loader reusing
  // freed memory imperfectly, a page here and there; a leak of 56 bytes a request would
  // already pass it.
  if (ARCLIB_SANITIZED) return;
  EXPECT_LE(late.rss_kb - early.rss_kb, 512)
      << "after 100: " << early.rss_kb << " kB, after 10,000: " << late.rss_kb << " kB";
}

TEST(Soak, MemcheckFindsNoLeakAndNoError) {
  const std::string valgrind = ARCLIB_VALGRIND;
  if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed";
  if (ARCLIB_SANITIZED) GTEST_SKIP() << "valgrind cannot run a sanitized program";
  stress::Installation installation(true);
  RunResult run =
      RunProgram(valgrind, {"--quiet", "--leak-check=full", "--error-exitcode=99",
                            installation.program(), "soak", "100", installation.work()});
  EXPECT_EQ(run.exit_code, 0) << "memcheck's report is on standard error\n" << run.output;
  std::vector<std::string> lines = stress::Lines(run.output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "done|0") << run.output;
}

}  // namespace
