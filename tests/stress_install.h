// stress_install.h - a copy of arcstress in a scratch folder beside the stand-in archiver
// libraries, and a work folder for the archives and destinations it makes.
#ifndef TESTS_STRESS_INSTALL_H
#define TESTS_STRESS_INSTALL_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace stress {

// app/: arcstress and every stand-in of variant "all"; `with_failures` leaves Yz1.dll out
// and gives UnAceV2.dll without entry points, so that those failures are part of the run.
// work/: for the archives and destinations.
class Installation {
 public:
  explicit Installation(bool with_failures) {
    app_ = scratch_ / "app";
    work_ = scratch_ / "work";
    EXPECT_TRUE(MakeFolder(app_) && MakeFolder(work_));
    std::string tool = ExecutableName("arcstress");
    program_ = JoinPath(app_, tool);
    EXPECT_TRUE(CopyFileTo(JoinPath(TestsFolder(), tool), program_));
    for (const std::string &name : ArchiverLibraries()) {
      if (with_failures && name == "Yz1.dll") continue;
      std::string variant = with_failures && name == "UnAceV2.dll" ? "none" : "all";
      EXPECT_TRUE(CopyFileTo(FakesFolder(variant) + name, JoinPath(app_, name))) << name;
    }
  }

  const std::string &program() const { return program_; }
  const std::string &work() const { return work_; }

 private:
  ScratchFolder scratch_;
  std::string app_, work_, program_;
};

// The lines of a run's output, without their line breaks.
inline std::vector<std::string> Lines(const std::string &output) {
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace stress

#endif
