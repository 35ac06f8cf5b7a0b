// The project's archiver libraries on mutated archives. The first byte picks the entry
// point (and whether it gets a message buffer), the rest is the archive. Each input is
// written to a file, unpacked by the entry's own command line into a fresh destination
// inside a scratch folder, and the scratch folder is walked: nothing may appear outside
// the destination, nothing there may be a device, a set-id file or a link that leads
// out, and the archive and the files beside it stay as they were.
#include <limits.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/resource.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "arclib/archiver_abi.h"
#include "fuzz_support.h"

extern "C" {
int Unlha(ArcWindow, const char *, char *, uint32_t);
int UnZip(ArcWindow, const char *, char *, uint32_t);
int Cab(ArcWindow, const char *, char *, uint32_t);
int Unrar(ArcWindow, const char *, char *, uint32_t);
int Tar(ArcWindow, const char *, char *, uint32_t);
void *RAROpenArchive(ArcRarOpenRecord *);
int RARProcessFile(void *, int, char *, char *);
int RARCloseArchive(void *);
}

namespace {

struct Library {
  const char *name;
  const char *archive;  // file name of the input, which a bare gzip stream is named after
  ArcCommandEntry entry;
  const char *before, *between, *after;
};

// The command lines arclib composes for each library.
const Library kLibraries[] = {
    {"unlha32.dll", "in.lzh", Unlha, "e \"", "\" -x1m1 \"", "\""},
    {"unzip32.dll", "in.zip", UnZip, "-x  \"", "\" \"", "\""},
    {"cab32.dll", "in.cab", Cab, "-x \"", "\" \"", "\""},
    {"Unrar32.dll", "in.rar", Unrar, "-x \"", "\" \"", "\""},
    {"Unrar.dll", "in.rar", nullptr, nullptr, nullptr, nullptr},  // open, process, close
    {"tar32.dll", "in.tgz", Tar, "x \"", "\" \"", "\""},
};
constexpr size_t kLibraryCount = sizeof kLibraries / sizeof kLibraries[0];

const char kKeep[] = "left alone\n";

struct Layout {
  std::string scratch, input_folder, outer, destination;
};

const Layout &TheLayout() {
  static const Layout layout = [] {
    Layout made;
    made.scratch = fuzz::ProcessScratch("archiver-fuzz");
    made.input_folder = made.scratch + "/in";
    made.outer = made.scratch + "/outer";
    // Two levels inside the scratch folder, so that a climb out of it lands where the
    // walk sees it.
    made.destination = made.outer + "/dest";
    FUZZ_CHECK(mkdir(made.input_folder.c_str(), 0777) == 0 && mkdir(made.outer.c_str(), 0777) == 0,
               "cannot lay out %s", made.scratch.c_str());
    fuzz::WriteBytes(made.scratch + "/keep.txt", kKeep, sizeof kKeep - 1);
    fuzz::WriteBytes(made.outer + "/keep.txt", kKeep, sizeof kKeep - 1);
    // A bomb is cut off at 64 MB a file: the write fails instead of filling the disk.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64u << 20, 64u << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    return made;
  }();
  return layout;
}

bool IsResult(int result) { return result == 0 || (result >= 0x8001 && result <= 0x8007); }

std::string RealPath(const std::string &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

// Where the kernel resolves the link at `link` (an absolute path): as far as its target
// exists. A missing rest that climbs ("..") is reported as such, since it could lead anywhere
// once the missing part appears.
std::string WhereLinkLeads(const std::string &link, const std::string &target) {
  std::string where = RealPath(link);
  if (!where.empty()) return where;
  std::string existing =
      !target.empty() && target[0] == '/' ? target : link.substr(0, link.rfind('/')) + "/" + target;
  std::string missing;
  while (where.empty()) {
    size_t slash = existing.rfind('/');
    if (slash == std::string::npos || slash == 0) return "(nothing)";
    missing = existing.substr(slash) + missing;
    existing.resize(slash);
    where = RealPath(existing);
  }
  for (size_t i = 0; i < missing.size();) {
    size_t end = missing.find('/', i + 1);
    if (end == std::string::npos) end = missing.size();
    if (missing.compare(i, end - i, "/..") == 0) return "(climbs after) " + where;
    i = end;
  }
  return where;
}

void CheckScratch(const Layout &layout, const Library &library, const std::string &archive,
                  const uint8_t *bytes, size_t size) {
  static const std::set<std::string> kOutside = [] {
    std::set<std::string> names = {"in", "outer", "keep.txt", "outer/keep.txt", "outer/dest"};
    for (const Library &each : kLibraries) names.insert(std::string("in/") + each.archive);
    return names;
  }();
  std::map<std::pair<dev_t, ino_t>, nlink_t> links_seen;
  std::map<std::pair<dev_t, ino_t>, nlink_t> links_declared;
  for (const fuzz::Entry &entry : fuzz::Walk(layout.scratch)) {
    const std::string &path = entry.path;
    const mode_t mode = entry.info.st_mode;
    if (path.compare(0, 11, "outer/dest/") != 0) {
      FUZZ_CHECK(kOutside.count(path), "%s wrote [%s] outside the destination", library.name,
                 fuzz::Printable(path).c_str());
      FUZZ_CHECK(path != "outer/dest" || S_ISDIR(mode), "the destination is no folder");
      FUZZ_CHECK(S_ISDIR(mode) || entry.info.st_nlink == 1, "[%s] got a hard link",
                 fuzz::Printable(path).c_str());
      continue;
    }
    std::string inside = path.substr(11);
    FUZZ_CHECK(S_ISDIR(mode) || S_ISREG(mode) || S_ISLNK(mode), "%s made [%s] of mode %o",
               library.name, fuzz::Printable(inside).c_str(), mode);
    FUZZ_CHECK((mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0, "%s made [%s] with mode %o",
               library.name, fuzz::Printable(inside).c_str(), mode);
    if (S_ISLNK(mode)) {
      char target[4096];
      ssize_t length = readlink((layout.scratch + "/" + path).c_str(), target, sizeof target);
      FUZZ_CHECK(length >= 0, "cannot read the link [%s]", fuzz::Printable(inside).c_str());
      std::string text(target, static_cast<size_t>(length));
      static const std::string root = RealPath(layout.destination);
      std::string where = WhereLinkLeads(layout.scratch + "/" + path, text);
      FUZZ_CHECK(where.compare(0, root.size() + 1, root + "/") == 0 || where == root,
                 "%s made the link [%s] -> [%s], which leads to [%s]", library.name,
                 fuzz::Printable(inside).c_str(), fuzz::Printable(text).c_str(),
                 fuzz::Printable(where).c_str());
    }
    if (S_ISREG(mode) && entry.info.st_nlink > 1) {
      auto id = std::make_pair(entry.info.st_dev, entry.info.st_ino);
      ++links_seen[id];
      links_declared[id] = entry.info.st_nlink;
    }
  }
  // Every name of a hard-linked file is inside the destination.
  for (const auto &[id, count] : links_seen) {
    FUZZ_CHECK(count == links_declared[id], "a file with %lu links, %lu inside the destination",
               static_cast<unsigned long>(links_declared[id]), static_cast<unsigned long>(count));
  }
  std::string after = fuzz::ReadBytes(archive);
  FUZZ_CHECK(after.size() == size && (size == 0 || memcmp(after.data(), bytes, size) == 0),
             "%s changed its archive", library.name);
  for (const std::string &keep : {layout.scratch + "/keep.txt", layout.outer + "/keep.txt"}) {
    FUZZ_CHECK(fuzz::ReadBytes(keep) == kKeep, "%s changed %s", library.name, keep.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const Layout &layout = TheLayout();
  const Library &library = kLibraries[data[0] % kLibraryCount];
  const bool with_message = (data[0] / kLibraryCount) % 2 == 1;
  const uint8_t *bytes = data + 1;
  const size_t length = size - 1;
  std::string archive = layout.input_folder + "/" + library.archive;
  FUZZ_CHECK(fuzz::WriteBytes(archive, bytes, length), "cannot write %s", archive.c_str());
  std::string destination = layout.destination + "/";

  // A message buffer in the middle of a larger one, to see a write past its end.
  char message[64];
  memset(message, 0x5A, sizeof message);
  const uint32_t message_size = 16;
  int result;
  if (library.entry != nullptr) {
    std::string line = library.before + archive + library.between + destination + library.after;
    result = library.entry(nullptr, line.c_str(), with_message ? message : nullptr,
                           with_message ? message_size : 0);
  } else {
    ArcRarOpenRecord record;
    memset(&record, 0, sizeof record);
    record.archive = archive.c_str();
    record.open_mode = ARC_RAR_OPEN_EXTRACT;
    void *handle = RAROpenArchive(&record);
    FUZZ_CHECK((handle != nullptr) == (record.open_result == 0), "RAROpenArchive: %p, result %u",
               handle, record.open_result);
    result = static_cast<int>(record.open_result);
    if (handle != nullptr) {
      result = RARProcessFile(handle, ARC_RAR_EXTRACT, &destination[0], nullptr);
      RARCloseArchive(handle);
    }
  }
  FUZZ_CHECK(IsResult(result), "%s answered %#x", library.name, result);
  for (size_t i = message_size; i < sizeof message; ++i) {
    FUZZ_CHECK(message[i] == 0x5A, "%s wrote its message past %u bytes", library.name,
               message_size);
  }
  if (with_message && library.entry != nullptr) {
    FUZZ_CHECK(memchr(message, '\0', message_size) != nullptr, "%s left its message unended",
               library.name);
  }
  CheckScratch(layout, library, archive, bytes, length);
  fuzz::RemoveTree(layout.destination);
  return 0;
}
