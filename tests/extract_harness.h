// extract_harness.h - a copy of a program in a scratch folder beside chosen stand-in
// archiver libraries, a data folder of small archives, an output folder, and the probe.
#ifndef TESTS_EXTRACT_HARNESS_H
#define TESTS_EXTRACT_HARNESS_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "arclib/platform.h"
#include "support.h"

namespace harness {

// Bytes that detection takes for the format of the file's extension.
inline std::string ArchiveBytes(const std::string &name) {
  auto ends = [&](const std::string &tail) {
    return name.size() >= tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (ends(".lzh")) return "xx-lh5-body";
  if (ends(".zip") || ends(".zip -C")) return std::string("PK\x03\x04", 4) + "body";
  if (ends(".cab")) return "MSCFbody";
  if (ends(".gca")) return "GCA0body";
  if (ends(".ish")) return "<<< ish ---\r\n";
  if (ends(".rar")) return "Rar!body";
  if (ends(".ace")) return std::string(9, '.') + "ACE**";
  if (ends(".yz1")) return "yz01body";
  if (ends(".tgz") || ends(".gz"))
    return "\x1F\x8B\x08"
           "body";
  if (ends(".chr")) return std::string(766, 'z') + "96";
  return "plain text";
}

// The files every data folder holds; names ending in '/' are folders.
const char *const kDataFiles[] = {
    "a.lzh",     "a.zip",    "a.cab",    "a.gca",         "a.ish",        "a.rar",    "a.ace",
    "a.yz1",     "a.tgz",    "a.chr",    "x-cat.zip",     ".zip",         "a.zip -C", "アイウ.zip",
    "plain.txt", "my-docs/", "my data/", "my data/a.zip", "my data/a.ish"};

// A scratch folder holding app/ (the program and the fakes), data/ and out/.
class Installation {
 public:
  // `fakes`: "" installs every fake of variant "all", "none" every fake without entry
  // points, "-" nothing; otherwise blank-separated "variant:name" items.
  Installation(const std::string &program_path, const std::string &fakes) {
    app_ = scratch_ / "app";
    data_ = scratch_ / "data";
    out_ = scratch_ / "out";
    log_ = scratch_ / "calls.log";
    EXPECT_TRUE(MakeFolder(app_) && MakeFolder(data_) && MakeFolder(out_));
    std::string name = program_path.substr(program_path.find_last_of("/\\") + 1);
    program_ = JoinPath(app_, name);
    EXPECT_TRUE(CopyFileTo(program_path, program_)) << program_path;
    for (const auto &[variant, library] : ParseFakes(fakes)) {
      EXPECT_TRUE(CopyFileTo(FakesFolder(variant) + library, JoinPath(app_, library))) << library;
    }
    for (std::string file : kDataFiles) {
      if (file.back() == '/') {
        EXPECT_TRUE(MakeFolder(InData(file.substr(0, file.size() - 1))));
      } else {
        EXPECT_TRUE(WriteFile(InData(file), ArchiveBytes(file))) << file;
      }
    }
  }

  const std::string &scratch() const { return scratch_.path(); }
  const std::string &app() const { return app_; }
  const std::string &data() const { return data_; }
  const std::string &out() const { return out_; }
  const std::string &program() const { return program_; }
  const std::string &log() const { return log_; }

  // `relative` with '/' standing for the separator of this OS.
  std::string InData(const std::string &relative) const {
    std::string path = JoinPath(data_, relative);
    for (char &c : path) {
      if (c == '/') c = kSeparator;
    }
    return path;
  }

  // The lines the fakes appended to the call log.
  std::vector<std::string> Calls() const { return Lines(ReadFile(log_)); }

  static std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
      if (c == '\r') continue;
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  }

  // Replaces the tokens of `text`: {a} {d} {o} {x} the app, data, out and scratch folders
  // with a trailing separator, {def} the default destination of a request run from the
  // data folder, {O} the out folder without one, {s} the separator, {sd}
  // {so} the short forms of {d} and {o}, {k} the desktop folder with a separator; `extra`
  // adds tokens of the caller's.
  std::string Expand(const std::string &text,
                     const std::map<std::string, std::string> &extra = {}) const {
    const std::string separator(1, kSeparator);
    std::map<std::string, std::string> tokens = {
        {"a", app_ + separator},
        {"d", data_ + separator},
        {"o", out_ + separator},
        {"x", scratch() + separator},
        {"O", out_},
        {"s", separator},
        {"sd", Short(data_ + separator)},
        {"so", Short(out_ + separator)},
        {"k", Desktop()},
        {"def", kDefaultIsCurrentFolder ? data_ + separator : app_ + separator}};
    for (const auto &token : extra) tokens[token.first] = token.second;
    std::string expanded;
    for (size_t i = 0; i < text.size();) {
      size_t close = text[i] == '{' ? text.find('}', i) : std::string::npos;
      auto found = close != std::string::npos ? tokens.find(text.substr(i + 1, close - i - 1))
                                              : tokens.end();
      if (found == tokens.end()) {
        expanded.push_back(text[i++]);
      } else {
        expanded += found->second;
        i = close + 1;
      }
    }
    return expanded;
  }

  static std::string Short(const std::string &path) {
    char out[ARC_PATH_MAX];
    return ArcOsShortPath(path.c_str(), out, sizeof out) ? out : path;
  }

  static std::string Desktop() {
    char out[ARC_PATH_MAX];
    return ArcOsDesktopFolder(nullptr, out) ? out + std::string(1, kSeparator) : "<no desktop>";
  }

 private:
  static std::vector<std::pair<std::string, std::string>> ParseFakes(const std::string &fakes) {
    std::vector<std::pair<std::string, std::string>> chosen;
    if (fakes == "-") return chosen;
    if (fakes.empty() || fakes == "none") {
      for (const std::string &name : ArchiverLibraries())
        chosen.emplace_back(fakes.empty() ? "all" : "none", name);
      return chosen;
    }
    std::istringstream items(fakes);
    for (std::string item; items >> item;) {
      size_t colon = item.find(':');
      chosen.emplace_back(item.substr(0, colon), item.substr(colon + 1));
    }
    return chosen;
  }

  ScratchFolder scratch_;
  std::string app_, data_, out_, program_, log_;
};

// Environment settings of this process, and so of its children, undone at the end.
class EnvironmentScope {
 public:
  EnvironmentScope() = default;
  EnvironmentScope(const EnvironmentScope &) = delete;
  EnvironmentScope &operator=(const EnvironmentScope &) = delete;
  ~EnvironmentScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      SetEnvironment(it->first, it->second);
  }
  void Set(const std::string &name, const std::string &value) {
    const char *old = getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? old : "");
    SetEnvironment(name, value);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// What the probe reported: the warnings and openings in order, the result and the
// archiver libraries it still had loaded.
struct ProbeReport {
  std::vector<std::string> events;
  long result = -1;
  std::string loaded = "<missing>";
};

inline std::string ProbePath() { return JoinPath(TestsFolder(), ExecutableName("arcprobe")); }

// Runs the probe's extract operation on `request` in the current folder.
inline ProbeReport RunExtract(const Installation &installation, const std::string &request,
                              bool window) {
  std::vector<std::string> arguments = {"extract"};
  if (window) arguments.push_back("window");
  RunResult run = RunProgram(installation.program(), arguments, request);
  ProbeReport report;
  for (const std::string &line : Installation::Lines(run.output)) {
    if (line.rfind("result|", 0) == 0) {
      report.result = strtol(line.c_str() + 7, nullptr, 10);
    } else if (line.rfind("loaded|", 0) == 0) {
      report.loaded = line.substr(7);
    } else {
      report.events.push_back(line);
    }
  }
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return report;
}

}  // namespace harness

#endif
