// ArcExtract's request parse and destination choice, with the stand-in archiver libraries
// beside this program (they record each call) and a scratch folder as current directory
// and home. Each byte 0x01 of the input stands for the absolute path of that folder.
//
// Checked for every request: the library is called at most once, and exactly when the
// answer is 1; it is handed an existing archive of its own format and a destination that
// the request names (its quoted text, the desktop, the archive's folder or the program's,
// with the per-archive folder inside it); the only folder made is that destination, and
// nothing else appears in the scratch folder. A folder outside the scratch folder is not
// made but checked the same way.
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "arclib/arclib.h"
#include "arclib/internal.h"
#include "arclib/platform.h"
#include "fuzz_support.h"
#include "ui_recorder.h"

namespace {

bool recording = false;
std::vector<std::string> made_folders;  // as passed to mkdir
std::vector<std::string> made_inside;   // absolute, created in the scratch folder

struct Setup {
  std::string scratch, work, home, desktop, program_folder, log;
  std::set<std::string> baseline;
};

// "." and ".." resolved by text, repeated separators collapsed.
std::string Normalize(const std::string &path) {
  std::vector<std::string> parts;
  fuzz::ResolveComponents(path, &parts);  // above the root is the root
  std::string joined;
  for (const std::string &part : parts) joined += "/" + part;
  return joined.empty() ? "/" : joined;
}

bool Within(const std::string &path, const std::string &folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

const Setup &TheSetup();

}  // namespace

// Every folder the library makes comes through here while a request runs.
extern "C" int mkdir(const char *path, mode_t mode) {
  if (!recording) return mkdirat(AT_FDCWD, path, mode);
  made_folders.push_back(path);
  const Setup &setup = TheSetup();
  std::string absolute = Normalize(path[0] == '/' ? path : setup.work + "/" + path);
  if (!Within(absolute, setup.scratch)) {
    errno = EACCES;
    return -1;
  }
  int result = mkdirat(AT_FDCWD, path, mode);
  if (result == 0) made_inside.push_back(absolute);
  return result;
}

namespace {

ArcWindow TestWindow() { return reinterpret_cast<ArcWindow>(static_cast<uintptr_t>(0x1234)); }

// Bytes that detection takes for the format of each name.
struct DataFile {
  const char *name;  // a trailing '/' makes a folder
  std::string bytes;
};

std::vector<DataFile> DataFiles() {
  const std::string lzh = "xx-lh5-body";
  return {
      {"a.lzh", lzh},
      {"a.zip", std::string("PK\x03\x04", 4) + "body"},
      {"a.cab", "MSCFbody"},
      {"a.gca", "GCA0body"},
      {"a.ish", "<<< ish ---\r\n"},
      {"a.rar", "Rar!body"},
      {"a.ace", std::string(7, '.') + "**ACE**"},
      {"a.yz1", "yz01body"},
      {"a.b.tgz", "\x1F\x8B\x08 body"},
      {"a.chr", std::string(766, 'z') + "96"},
      {"x-cat.zip", "PK"},
      {".lzh", lzh},
      {"noext", lzh},
      {"-c.zip", "PK"},
      {"a.zip -C", "PK"},
      {"\x95\x5C.lzh", lzh},  // 表: its trail byte is '\'
      {"\x83\x41\x83\x43.zip", "PK"},
      {"plain.txt", "plain text"},
      {"dir.x/", ""},
      {"dir.x/noext", lzh},
      {"my docs/", ""},
      {"my docs/b.zip", "PK"},
      {"my docs/a.ish", "<<< ish ---\r\n"},
      {"out/", ""},
      {"out dir/", ""},
  };
}

std::set<std::string> Snapshot(const std::string &folder) {
  std::set<std::string> entries;
  for (const fuzz::Entry &entry : fuzz::Walk(folder)) {
    entries.insert(entry.path +
                   (S_ISDIR(entry.info.st_mode) ? "/" : "|" + std::to_string(entry.info.st_size)));
  }
  return entries;
}

const Setup &TheSetup() {
  static const Setup setup = [] {
    Setup made;
    made.scratch = fuzz::ProcessScratch("request-fuzz");
    made.work = made.scratch + "/work";
    made.home = made.scratch + "/home";
    made.desktop = made.home + "/Desk top";
    made.log = made.scratch + "/calls.log";
    char exe[4096];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    FUZZ_CHECK(length > 0, "no /proc/self/exe");
    exe[length] = '\0';
    made.program_folder = std::string(exe).substr(0, std::string(exe).rfind('/') + 1);
    FUZZ_CHECK(access((made.program_folder + "unlha32.dll").c_str(), F_OK) == 0,
               "the stand-in libraries are not beside %s", exe);
    for (const std::string &folder : {made.work, made.home, made.home + "/.config", made.desktop}) {
      FUZZ_CHECK(mkdir(folder.c_str(), 0777) == 0, "cannot create %s", folder.c_str());
    }
    const char user_dirs[] = "XDG_DESKTOP_DIR=\"$HOME/Desk top\"\n";
    fuzz::WriteBytes(made.home + "/.config/user-dirs.dirs", user_dirs, sizeof user_dirs - 1);
    for (const DataFile &file : DataFiles()) {
      std::string path = made.work + "/" + file.name;
      if (path.back() == '/') {
        path.pop_back();
        FUZZ_CHECK(mkdir(path.c_str(), 0777) == 0, "cannot create %s", path.c_str());
      } else {
        FUZZ_CHECK(fuzz::WriteBytes(path, file.bytes.data(), file.bytes.size()), "cannot write %s",
                   path.c_str());
      }
    }
    setenv("HOME", made.home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("ARCLIB_FAKE_LOG", made.log.c_str(), 1);
    for (const char *name : {"ARCLIB_FAKE_RESULT", "ARCLIB_FAKE_CHROMAKEY",
                             "ARCLIB_FAKE_OPEN_RESULT", "ARCLIB_FAKE_OPEN_HANDLE"}) {
      unsetenv(name);
    }
    made.baseline = Snapshot(made.scratch);
    return made;
  }();
  return setup;
}

// The quoted text of a request: every part between quotes, one after another.
std::string QuotedText(const std::string &request) {
  std::string quoted;
  bool inside = false;
  for (char c : request) {
    if (c == '"') {
      inside = !inside;
    } else if (inside) {
      quoted += c;
    }
  }
  return quoted;
}

bool StartsWith(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string &text, const std::string &suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct Call {
  std::string library, archive, destination;
};

// What a stand-in library logged, split into the archive and the destination it got. The
// archive path comes resolved from the file system, so it holds no '|' or '"'.
Call ParseCall(const std::string &line) {
  struct Shape {
    const char *library, *before, *between, *after;
  };
  static const Shape kShapes[] = {
      {"unlha32.dll|Unlha|0x1234|", "e \"", "\" -x1m1 \"", "\"|null|0"},
      {"unzip32.dll|UnZip|0x1234|", "-x  \"", "\" \"", "\"|null|0"},
      {"cab32.dll|Cab|0x1234|", "-x \"", "\" \"", "\"|null|0"},
      {"UnGCA32.dll|UnGCA|0x1234|", "e \"", "\" -sx1 -xx1 \"", "\"|null|0"},
      {"Unrar32.dll|Unrar|0x1234|", "-x \"", "\" \"", "\"|null|0"},
      {"Yz1.dll|Yz1|0x1234|", "x \"", "\" \"", "\"|null|0"},
      {"tar32.dll|Tar|0x1234|", "x \"", "\" \"", "\"|null|0"},
      {"Ish32.dll|Ish|0x1234|", "a ", " /f=", ""},
      {"UnAceV2.dll|ACEExtract|", "",
       "|source=|files=|exclude=|full_match=0|recurse=0|destination=",
       "|exclude_path=0|password=|reserved=zero"},
      {"chromakey.dll|_ExtractChromakey@16|0x1234|", "", "|", "|1"},
  };
  for (const Shape &shape : kShapes) {
    std::string head = std::string(shape.library) + shape.before;
    if (!StartsWith(line, head) || !EndsWith(line, shape.after)) continue;
    size_t between = line.find(shape.between, head.size());
    FUZZ_CHECK(between != std::string::npos, "call without its shape: %s",
               fuzz::Printable(line).c_str());
    size_t start = between + strlen(shape.between);
    size_t end = line.size() - strlen(shape.after);
    FUZZ_CHECK(end >= start, "call without its shape: %s", fuzz::Printable(line).c_str());
    return {std::string(shape.library, strchr(shape.library, '|')),
            line.substr(head.size(), between - head.size()), line.substr(start, end - start)};
  }
  FUZZ_CHECK(false, "unknown call: %s", fuzz::Printable(line).c_str());
  return {};
}

const char *LibraryOf(ArcFormat format) {
  switch (format) {
    case ARC_FORMAT_CHROMAKEY:
      return "chromakey.dll";
    case ARC_FORMAT_LZH:
      return "unlha32.dll";
    case ARC_FORMAT_ZIP:
      return "unzip32.dll";
    case ARC_FORMAT_CAB:
      return "cab32.dll";
    case ARC_FORMAT_GCA:
      return "UnGCA32.dll";
    case ARC_FORMAT_ISH:
      return "Ish32.dll";
    case ARC_FORMAT_RAR:
      return "Unrar32.dll";
    case ARC_FORMAT_ACE:
      return "UnAceV2.dll";
    case ARC_FORMAT_YZ1:
      return "Yz1.dll";
    case ARC_FORMAT_TAR:
      return "tar32.dll";
  }
  return "none";
}

// Whether `destination` is `base` itself or a folder directly inside it (the per-archive
// folder of -c, named `stem`, with the separator that ends it).
bool IsBaseOrInside(const std::string &destination, const std::string &base,
                    const std::string &stem) {
  if (destination == base) return true;
  if (!StartsWith(destination, base)) return false;
  std::string rest = destination.substr(base.size());
  return rest == stem + "/" || rest == "/" + stem + "/";
}

// The bases a request can name: its quoted text (any prefix of it, as an option inside
// the quotes ends it), the desktop, the archive's folder and the current directory.
bool Named(const std::string &destination, const std::string &quoted, const std::string &archive,
           const std::string &stem, const Setup &setup) {
  char folder[ARC_PATH_MAX] = "";
  ArcDirectoryByRules(archive.c_str(), &kArcOsPathRules, folder, sizeof folder);
  for (const std::string &base : {setup.desktop + "/", std::string(folder), setup.work + "/"}) {
    if (!base.empty() && IsBaseOrInside(destination, base, stem)) return true;
  }
  for (size_t length = 1; length <= quoted.size(); ++length) {
    if (IsBaseOrInside(destination, quoted.substr(0, length), stem)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Setup &setup = TheSetup();
  std::string request;
  for (size_t i = 0; i < size && data[i] != '\0'; ++i) {
    if (data[i] == 0x01) {
      request += setup.work;
    } else {
      request += static_cast<char>(data[i]);
    }
  }
  if (request.size() > 600) return 0;

  fuzz::WriteBytes(setup.log, "", 0);
  TakeUiEvents();
  made_folders.clear();
  made_inside.clear();
  int back = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  FUZZ_CHECK(back >= 0 && chdir(setup.work.c_str()) == 0, "cannot enter %s", setup.work.c_str());
  recording = true;
  int result = ArcExtract(TestWindow(), request.c_str());
  recording = false;
  FUZZ_CHECK(fchdir(back) == 0, "cannot go back");
  close(back);

  const std::string shown = fuzz::Printable(request);
  // One call is one line, but the request may hold line breaks of its own: the whole log is
  // taken as the one call, and a second call would not fit any shape.
  std::string log = fuzz::ReadBytes(setup.log);
  FUZZ_CHECK(log.empty() == (result == 0) && (log.empty() || log.back() == '\n'),
             "result %d with the calls [%s] for [%s]", result, fuzz::Printable(log).c_str(),
             shown.c_str());
  FUZZ_CHECK(made_folders.size() <= 1, "%zu folders made for [%s]", made_folders.size(),
             shown.c_str());
  std::vector<std::string> events = TakeUiEvents();
  std::string quoted = QuotedText(request);

  if (result == 1) {
    Call call = ParseCall(log.substr(0, log.size() - 1));
    FUZZ_CHECK(call.archive[0] == '/', "archive [%s] is not absolute for [%s]",
               fuzz::Printable(call.archive).c_str(), shown.c_str());
    ArcFormat format = ArcDetectFormat(nullptr, call.archive.c_str());
    FUZZ_CHECK(call.library == LibraryOf(format), "%s got [%s] of format %#x for [%s]",
               call.library.c_str(), fuzz::Printable(call.archive).c_str(), format, shown.c_str());
    // The request names its folders by this OS's path rules, not the public helpers' ones.
    char stem[ARC_PATH_MAX] = "";
    ArcStemByRules(call.archive.c_str(), &kArcOsPathRules, stem, sizeof stem);
    FUZZ_CHECK(Named(call.destination, quoted, call.archive, stem, setup),
               "destination [%s] not named by [%s] (archive [%s])",
               fuzz::Printable(call.destination).c_str(), shown.c_str(),
               fuzz::Printable(call.archive).c_str());
    if (!made_folders.empty()) {
      FUZZ_CHECK(made_folders[0] == call.destination &&
                     EndsWith(call.destination, std::string(stem) + "/"),
                 "made [%s], called with [%s] for [%s]", fuzz::Printable(made_folders[0]).c_str(),
                 fuzz::Printable(call.destination).c_str(), shown.c_str());
    }
    for (const std::string &event : events) {
      if (!StartsWith(event, "open|")) continue;
      std::string folder =
          call.destination[0] == '/' ? call.destination : setup.work + "/" + call.destination;
      FUZZ_CHECK(event == "open|" + call.destination && ArcOsIsFolder(folder.c_str()),
                 "[%s] opened for destination [%s]", fuzz::Printable(event).c_str(),
                 fuzz::Printable(call.destination).c_str());
    }
  } else {
    for (const std::string &event : events) {
      FUZZ_CHECK(!StartsWith(event, "open|"), "a folder opened after a failure: [%s]",
                 shown.c_str());
    }
    // Only the ISH row makes its folder before it can fail: a destination with a blank
    // has no unquoted form. Any row fails after the attempt when something other than a
    // folder stands where the per-archive folder goes, or the name cannot be asked about
    // (too long a component, say).
    if (!made_folders.empty()) {
      const std::string &made = made_folders[0];
      std::string bare = made.substr(0, made.find_last_not_of('/') + 1);
      struct stat info;
      bool not_a_folder =
          lstat((bare[0] == '/' ? bare : setup.work + "/" + bare).c_str(), &info) == 0
              ? !S_ISDIR(info.st_mode)
              : errno != ENOENT;
      FUZZ_CHECK((made.find(' ') != std::string::npos || not_a_folder) && EndsWith(made, "/"),
                 "made [%s] and failed for [%s]", fuzz::Printable(made).c_str(), shown.c_str());
      // The stem is what follows the destination's separator, '\\' or '/'.
      bool named = false;
      for (size_t start = made.size() - 1; start-- > 0 && !named;) {
        std::string stem = made.substr(start + 1, made.size() - start - 2);
        if (made[start] == '/' || made[start] == '\\') named = Named(made, quoted, "", stem, setup);
      }
      FUZZ_CHECK(named, "made [%s], not named by [%s]", fuzz::Printable(made).c_str(),
                 shown.c_str());
    }
  }

  // Nothing else appeared: the scratch folder is as it was once the folders made are gone.
  for (auto it = made_inside.rbegin(); it != made_inside.rend(); ++it) rmdir(it->c_str());
  std::set<std::string> now = Snapshot(setup.scratch);
  now.erase("calls.log|" + std::to_string(fuzz::ReadBytes(setup.log).size()));
  const std::set<std::string> &expected = setup.baseline;
  if (now != expected) {
    std::string diff;
    for (const std::string &entry : now) {
      if (!expected.count(entry)) diff += " +" + fuzz::Printable(entry);
    }
    for (const std::string &entry : expected) {
      if (!now.count(entry)) diff += " -" + fuzz::Printable(entry);
    }
    FUZZ_CHECK(false, "the scratch folder changed for [%s]:%s", shown.c_str(), diff.c_str());
  }
  return 0;
}
