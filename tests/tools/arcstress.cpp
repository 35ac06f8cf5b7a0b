// arcstress - many library calls in one process, run from a folder of the test's choosing
// beside stand-in archiver libraries. WORK is a folder the tool fills with its archives
// and destinations.
//
//   arcstress soak N WORK         N requests one after another; prints the process's
//                                 figures after the first 100 and at the end:
//                                 "figures|<requests>|<VmRSS kB>|<open fds>|<mapped files>"
//   arcstress threads T N WORK    T threads at once, each N ArcExtract and N
//                                 ArcDetectFormat on archives and destinations of its own;
//                                 when ARCLIB_FAKE_LOG names the stand-ins' call log, the
//                                 calls they received are checked too
//
// Every wrong result is printed as "wrong|..."; the last line is "done|<wrong results>".
// The exit status is 0 when every result was right.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "arclib/arclib.h"
#include "support.h"
#include "ui_recorder.h"

namespace {

struct Kind {
  const char *extension;
  std::string bytes;  // what detection takes for this format
  ArcFormat format;
};

const std::vector<Kind> &Kinds() {
  static const std::vector<Kind> kinds = {
      {"lzh", "xx-lh5-body", ARC_FORMAT_LZH},
      {"zip", std::string("PK\x03\x04", 4) + "body", ARC_FORMAT_ZIP},
      {"cab", "MSCFbody", ARC_FORMAT_CAB},
      {"rar", "Rar!body", ARC_FORMAT_RAR},
      {"tgz", "\x1F\x8B\x08 body", ARC_FORMAT_TAR},
      {"gca", "GCA0body", ARC_FORMAT_GCA},
      {"yz1", "yz01body", ARC_FORMAT_YZ1},
      {"ace", std::string(7, '.') + "**ACE**", ARC_FORMAT_ACE},
      {"ish", "<<< ish ---\r\n", ARC_FORMAT_ISH},
      {"chr", std::string(766, 'z') + "96", ARC_FORMAT_CHROMAKEY},
  };
  return kinds;
}

ArcWindow TestWindow() { return reinterpret_cast<ArcWindow>(static_cast<uintptr_t>(0x1234)); }

std::atomic<int> wrong_results{0};

void Wrong(const std::string &what) {
  ++wrong_results;
  std::string line = "wrong|" + what + "\n";
  fwrite(line.data(), 1, line.size(), stdout);
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

// --- soak -----------------------------------------------------------------------------

// Resident memory, open descriptors and distinct mapped files of this process. They
// come from /proc/self, so only where there is one.
std::string Figures(int requests) {
  long rss = -1;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 6, "VmRSS:") == 0) rss = strtol(line.c_str() + 6, nullptr, 10);
  }
  size_t fds = ListFolder("/proc/self/fd").size();
  std::set<std::string> files;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    size_t slash = line.find('/');
    if (slash != std::string::npos) files.insert(line.substr(slash));
  }
  return "figures|" + std::to_string(requests) + "|" + std::to_string(rss) + "|" +
         std::to_string(fds) + "|" + std::to_string(files.size()) + "\n";
}

struct Request {
  std::string text;
  int result;
};

int Soak(int count, const std::string &work) {
  std::string data = JoinPath(work, "data"), out = JoinPath(work, "out");
  std::string home = JoinPath(work, "home");
  MakeFolder(data);
  MakeFolder(out);
  MakeFolder(home);
  MakeFolder(JoinPath(home, "Desktop"));
  SetEnvironment("HOME", home);
  SetEnvironment("XDG_CONFIG_HOME", "");  // the desktop is the one in this home
  for (const Kind &kind : Kinds())
    WriteFile(JoinPath(data, std::string("a.") + kind.extension), kind.bytes);
  WriteFile(JoinPath(data, "plain.txt"), "plain text");
  auto in = [&](const std::string &name) { return JoinPath(data, name); };
  const std::string into = Quoted(JoinPath(out, ""));
  // Every road: each format, each destination rule, -c and -o, and the failures (no
  // file, no format, no library, no entry point; the test leaves Yz1.dll out and gives
  // UnAceV2.dll without entry points).
  const std::vector<Request> requests = {
      {in("a.lzh") + " " + into + " -c", 1},
      {in("a.zip") + " " + into + " -c -o", 1},
      {in("a.cab") + " -a", 1},
      {in("a.rar") + " " + into, 1},
      {in("a.tgz") + " -d -c", 1},
      {in("a.gca") + " " + Quoted(out) + " -c", 1},
      {in("a.ish") + " " + into + " -o", 1},
      {in("a.chr") + " " + into + " -c", 1},
      {in("missing.zip") + " " + into, 0},
      {in("plain.txt") + " " + into, 0},
      {in("a.yz1") + " " + into, 0},
      {in("a.ace") + " " + into, 0},
  };
  for (int i = 0; i < count; ++i) {
    const Request &request = requests[i % requests.size()];
    int result = ArcExtract(TestWindow(), request.text.c_str());
    if (result != request.result) {
      Wrong(std::to_string(i) + "|" + request.text + "|" + std::to_string(result));
    }
    TakeUiEvents();
    if (i + 1 == 100 || i + 1 == count) {
      std::string figures = Figures(i + 1);
      fwrite(figures.data(), 1, figures.size(), stdout);
    }
  }
  return 0;
}

// --- threads ----------------------------------------------------------------------------

// The kinds the threads unpack: those whose command line holds the paths as given (ISH
// gets short forms on Win32).
const size_t kThreadKinds = 8;

std::string ThreadArchive(const std::string &data, int thread) {
  return JoinPath(data,
                  "t" + std::to_string(thread) + "." + Kinds()[thread % kThreadKinds].extension);
}

std::string ThreadDestination(const std::string &out, int thread) {
  return JoinPath(JoinPath(out, "t" + std::to_string(thread)), "");
}

void Worker(int thread, int count, const std::string &data, const std::string &out,
            std::atomic<int> *succeeded) {
  const std::string archive = ThreadArchive(data, thread);
  const std::string destination = ThreadDestination(out, thread);
  const std::string missing = JoinPath(data, "missing" + std::to_string(thread) + ".zip");
  for (int i = 0; i < count; ++i) {
    // One request in seven fails: its archive is not there.
    bool fails = i % 7 == 3;
    std::string request =
        (fails ? missing : archive) + " " + Quoted(destination) + (i % 2 == 0 ? " -c" : "");
    int result = ArcExtract(nullptr, request.c_str());
    if (result != (fails ? 0 : 1)) {
      Wrong("thread " + std::to_string(thread) + "|" + request + "|" + std::to_string(result));
    } else if (result == 1) {
      ++*succeeded;
    }
    const Kind &kind = Kinds()[(thread + i) % Kinds().size()];
    std::string probe = JoinPath(data, std::string("probe.") + kind.extension);
    ArcFormat format = ArcDetectFormat(nullptr, probe.c_str());
    if (format != kind.format) {
      Wrong("thread " + std::to_string(thread) + "|detect " + probe + "|" + std::to_string(format));
    }
  }
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

int Threads(int threads, int count, const std::string &work) {
  std::string data = JoinPath(work, "data"), out = JoinPath(work, "out");
  MakeFolder(data);
  MakeFolder(out);
  for (const Kind &kind : Kinds())
    WriteFile(JoinPath(data, std::string("probe.") + kind.extension), kind.bytes);
  for (int t = 0; t < threads; ++t) {
    WriteFile(ThreadArchive(data, t), Kinds()[t % kThreadKinds].bytes);
    MakeFolder(ThreadDestination(out, t));
  }

  std::atomic<int> succeeded{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back(Worker, t, count, data, out, &succeeded);
  }
  for (std::thread &worker : workers) worker.join();

  // With a call log: each call the stand-ins logged names one thread's archive with that
  // thread's own destination, and each thread's archive was handed over once per
  // successful call.
  const char *log = getenv("ARCLIB_FAKE_LOG");
  if (log == nullptr || log[0] == '\0') return 0;
  std::vector<int> calls(threads, 0);
  std::vector<std::string> lines = Lines(ReadFile(log));
  for (const std::string &line : lines) {
    int owner = -1;
    for (int t = 0; t < threads; ++t) {
      if (line.find(ThreadArchive(data, t)) != std::string::npos) owner = t;
    }
    if (owner < 0 || line.find(ThreadDestination(out, owner)) == std::string::npos) {
      Wrong("call|" + line);
    } else {
      ++calls[owner];
    }
  }
  int expected_each = count - (count + 3) / 7;
  for (int t = 0; t < threads; ++t) {
    if (calls[t] != expected_each) {
      Wrong("thread " + std::to_string(t) + " made " + std::to_string(calls[t]) + " calls");
    }
  }
  if (static_cast<int>(lines.size()) != succeeded.load()) {
    Wrong(std::to_string(lines.size()) + " calls logged, " + std::to_string(succeeded.load()) +
          " succeeded");
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "soak" && argc == 4) {
    Soak(atoi(argv[2]), argv[3]);
  } else if (mode == "threads" && argc == 5) {
    Threads(atoi(argv[2]), atoi(argv[3]), argv[4]);
  } else {
    fprintf(stderr, "usage: arcstress soak N WORK | threads T N WORK\n");
    return 2;
  }
  for (const std::string &name : ArchiverLibraries()) {
    if (IsModuleLoaded(name)) Wrong("still loaded|" + name);
  }
  printf("done|%d\n", wrong_results.load());
  return wrong_results.load() == 0 ? 0 : 1;
}
