// Zelvorn's -o on POSIX starts the xdg-open found on PATH with the destination; a
// stand-in opener records what it was given. Without one the archive is still extracted.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "extract_harness.h"
#include "support.h"

namespace {

using harness::EnvironmentScope;
using harness::Installation;

RunResult RunZelvorn(const Installation &installation, const std::string &path,
                     const std::string &request) {
  EnvironmentScope environment;
  environment.Set("ARCLIB_FAKE_LOG", installation.log());
  environment.Set("PATH", path);
  return RunProgram(installation.program(), {installation.Expand(request)});
}

std::string ZelvornPath() { return JoinPath(BinFolder(), ExecutableName("Zelvorn")); }

TEST(ZelvornOpen, StartsXdgOpenWithTheDestination) {
  Installation installation(ZelvornPath(), "");
  std::string tools = installation.Expand("{x}tools");
  std::string record = installation.Expand("{x}opened");
  ASSERT_TRUE(MakeFolder(tools));
  std::string opener = tools + "/xdg-open";
  ASSERT_TRUE(WriteFile(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + ".part' && mv '" +
                                    record + ".part' '" + record + "'\n"));
  ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
  const char *old_path = getenv("PATH");
  RunResult run = RunZelvorn(installation, tools + ":" + (old_path != nullptr ? old_path : ""),
                             "{d}a.lzh \"{o}\" -c -o");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.error, "");
  // The opener is not waited for.
  for (int i = 0; i < 100 && !FileExists(record); ++i) usleep(50 * 1000);
  EXPECT_EQ(ReadFile(record), installation.Expand("{o}a/"));
}

// The archive is extracted all the same, and the missing opener is said.
TEST(ZelvornOpen, NoOpenerIsSaid) {
  Installation installation(ZelvornPath(), "");
  RunResult run = RunZelvorn(installation, installation.Expand("{x}"), "{d}a.lzh \"{o}\" -o");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.error, installation.Expand("Zelvorn: {d}a.lzh \"{o}\" -o: extracted, but no "
                                           "program (xdg-open) was found to open the folder\n"));
  EXPECT_EQ(installation.Calls().size(), 1u);
}

}  // namespace
