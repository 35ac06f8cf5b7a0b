/*
 * Gives the archive tests their ground: temporary folders, hand-made archives, calls into the
 * extraction libraries and a record of what landed on disk. A typical path writes an archive,
 * extracts it through a library's command entry or through bsdtar for comparison, then walks the
 * destination into a map of relative paths to nodes. That map can be printed, or searched for
 * symbolic links that resolve outside the destination. Temporary folders, library handles and
 * environment changes are owned by objects that undo them on destruction, so they must outlive the
 * work that uses them.
 */
#include "tests/test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace archivers_test {

// The archives live beside the repository, in ../shared. Without them, a test that asks
// for one prints this line once, which ctest counts as a skip (SKIP_REGULAR_EXPRESSION);
// lists of cases made before any test runs stay silent.
std::string FixturePath(const std::string& name) {
  // Checked once, at the first call, and kept for the life of the process.
  static const bool present = [] {
    struct stat info;
    return stat(ARCHIVERS_FIXTURES_DIR, &info) == 0 && S_ISDIR(info.st_mode);
  }();
  static std::atomic<bool> said{false};
  // The exchange comes last, so a call made outside a running test does not use up the single
  // announcement.
  if (!present && testing::UnitTest::GetInstance()->current_test_info() != nullptr &&
      !said.exchange(true)) {
    printf("the shared test archives are absent: %s\n", ARCHIVERS_FIXTURES_DIR);
    fflush(stdout);
  }
  return ARCHIVERS_FIXTURES_DIR "/" + name;
}

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/archivers-test-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so the pattern needs a writable buffer and
  // holds the real name only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() { RemoveTree(path_); }

// FTW_DEPTH visits the contents before their folder, which remove needs because it only deletes
// empty folders. FTW_PHYS keeps the walk from following symbolic links, so a link an extraction
// left behind is deleted itself and its target outside the tree stays untouched. The comma
// expression drops the result of remove and returns 0, so one entry that cannot be deleted does
// not stop the walk.
void RemoveTree(const std::string& path) {
  nftw(
      path.c_str(),
      [](const char* name, const struct stat*, int, struct FTW*) { return remove(name), 0; }, 16,
      FTW_DEPTH | FTW_PHYS);
}

void WriteTextFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

// Uses lstat, so a dangling symbolic link counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Returns bare names, sorted because readdir gives no fixed order. A folder that cannot be opened
// gives an empty list, the same as an empty folder.
std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A failed load is not reported here: the handle stays null, Symbol then returns null for each
// name, and callers find out by testing the symbol. RTLD_LOCAL keeps the library's symbols from
// resolving those of libraries loaded later.
Library::Library(const std::string& file_name)
    : handle_(dlopen((ARCHIVERS_LIBRARY_DIR "/" + file_name).c_str(), RTLD_NOW | RTLD_LOCAL)) {}

Library::~Library() {
  if (handle_) dlclose(handle_);
}

void* Library::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

const char* LibraryFile(Archiver archiver) {
  switch (archiver) {
    case Archiver::kUnlha:
      return "unlha32.dll";
    case Archiver::kUnZip:
      return "unzip32.dll";
    case Archiver::kCab:
      return "cab32.dll";
    case Archiver::kUnrar:
      return "Unrar32.dll";
    case Archiver::kTar:
      return "tar32.dll";
  }
  return "";
}

static const char* EntryName(Archiver archiver) {
  switch (archiver) {
    case Archiver::kUnlha:
      return "Unlha";
    case Archiver::kUnZip:
      return "UnZip";
    case Archiver::kCab:
      return "Cab";
    case Archiver::kUnrar:
      return "Unrar";
    case Archiver::kTar:
      return "Tar";
  }
  return "";
}

// Each library has its own command syntax. Both paths are quoted so that blanks in them do not
// split an argument: for kTar, /t/a b.tar and /t/out become x "/t/a b.tar" "/t/out".
std::string CommandLine(Archiver archiver, const std::string& archive,
                        const std::string& destination) {
  const std::string a = "\"" + archive + "\"", d = "\"" + destination + "\"";
  switch (archiver) {
    case Archiver::kUnlha:
      return "e " + a + " -x1m1 " + d;
    case Archiver::kUnZip:
      return "-x  " + a + " " + d;
    case Archiver::kCab:
    case Archiver::kUnrar:
      return "-x " + a + " " + d;
    case Archiver::kTar:
      return "x " + a + " " + d;
  }
  return "";
}

// The library stays loaded until the entry's result has been computed, then the local object
// unloads it, so each call starts with its own load. The null and 0 arguments mean no message
// buffer is offered.
int Extract(Archiver archiver, const std::string& archive, const std::string& destination) {
  Library library(LibraryFile(archiver));
  auto entry = reinterpret_cast<ArcCommandEntry>(library.Symbol(EntryName(archiver)));
  if (entry == nullptr)
    throw std::runtime_error(std::string("cannot load ") + LibraryFile(archiver));
  return entry(nullptr, CommandLine(archiver, archive, destination).c_str(), nullptr, 0);
}

int ExtractWithRarDll(const std::string& archive, const std::string& destination,
                      uint32_t* open_result) {
  Library library("Unrar.dll");
  auto open = reinterpret_cast<ArcRarOpenEntry>(library.Symbol("RAROpenArchive"));
  auto process = reinterpret_cast<ArcRarProcessEntry>(library.Symbol("RARProcessFile"));
  auto close = reinterpret_cast<ArcRarCloseEntry>(library.Symbol("RARCloseArchive"));
  if (!open || !process || !close) throw std::runtime_error("cannot load Unrar.dll");
  ArcRarOpenRecord record{};
  record.archive = archive.c_str();
  record.open_mode = ARC_RAR_OPEN_EXTRACT;
  // A preset value, so a caller can tell an open that never wrote its result from one that did.
  record.open_result = 0xDEAD;
  void* handle = open(&record);
  // Stored before the handle is tested, so the caller gets it on failure too.
  if (open_result) *open_result = record.open_result;
  if (handle == nullptr) return static_cast<int>(record.open_result);
  // The process entry takes a mutable char pointer, so it gets a copy and not the caller's const
  // string.
  std::string folder = destination;
  int result = process(handle, ARC_RAR_EXTRACT, folder.data(), nullptr);
  close(handle);
  return result;
}

static std::string LinkTarget(const std::string& path) {
  std::string target(4096, '\0');
  ssize_t length = readlink(path.c_str(), target.data(), target.size());
  // readlink adds no terminator and returns the length, so the buffer is cut to it. A failure
  // gives an empty target.
  target.resize(length < 0 ? 0 : static_cast<size_t>(length));
  return target;
}

// Adds what lies below root/relative to the tree, keyed by paths relative to root, such as
// "a/b.txt". It recurses only where lstat reports a real folder, so links to folders are recorded
// but not entered, and a link cycle cannot trap it.
static void Walk(const std::string& root, const std::string& relative, Tree* tree) {
  for (const std::string& name : List(root + "/" + relative)) {
    std::string path = relative.empty() ? name : relative + "/" + name;
    std::string full = root + "/" + path;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    // The mask keeps the setuid, setgid and sticky bits along with the permissions. The type stays
    // '?' for fifos, devices and sockets, which are never opened: reading a fifo would block
    // without a writer.
    Node node{'?', "", st.st_mode & 07777};
    if (S_ISREG(st.st_mode)) {
      node.type = 'f';
      node.content = ReadFile(full);
    } else if (S_ISDIR(st.st_mode)) {
      node.type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      node.type = 'l';
      node.content = LinkTarget(full);
    }
    (*tree)[path] = node;
    if (node.type == 'd') Walk(root, path, tree);
  }
}

Tree Snapshot(const std::string& root) {
  Tree tree;
  Walk(root, "", &tree);
  return tree;
}

std::string Describe(const Tree& tree) {
  std::string text;
  for (const auto& [path, node] : tree) {
    text += node.type;
    text += ' ' + path;
    if (node.type == 'f') text += " (" + std::to_string(node.content.size()) + " bytes)";
    if (node.type == 'l') text += " -> " + node.content;
    text += '\n';
  }
  return text;
}

// An empty string means the path does not resolve, for instance because a component is missing.
// The null buffer makes realpath allocate the result, hence the free.
static std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string text = resolved ? resolved : "";
  free(resolved);
  return text;
}

// Lists the links below destination that resolve outside it, as "path -> where". The root is
// resolved too, since the temporary folder may itself be reached through a link and the prefixes
// would then not match.
std::vector<std::string> LinksLeadingOut(const std::string& destination) {
  const std::string root = RealPath(destination);
  std::vector<std::string> out;
  for (const auto& [path, node] : Snapshot(destination)) {
    if (node.type != 'l') continue;
    const std::string link = destination + "/" + path;
    std::string where = RealPath(link);
    if (where.empty()) {
      // The link does not resolve, so the part of its target that does exist is judged instead. A
      // relative target starts from the folder holding the link, not from the destination.
      std::string existing = node.content[0] == '/'
                                 ? node.content
                                 : link.substr(0, link.rfind('/')) + "/" + node.content;
      std::string missing;
      // Moves trailing components to missing until the rest resolves. With destination /t/out,
      // link a/l and absent target ../../x, it tries /t/out/a/../../x, then /t/out/a/../.., which
      // resolves to /t, so the link is reported. An absolute target with no existing part but "/"
      // ends with where empty and is reported as well.
      while (where.empty()) {
        const size_t slash = existing.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        missing = existing.substr(slash) + missing;
        existing.resize(slash);
        where = RealPath(existing);
      }
      // A ".." after a missing component cannot be resolved, as its meaning depends on what is
      // created there later. The replacement text matches no root, so such a link is always
      // listed.
      if (missing.find("/..") != std::string::npos) where = "(climbs after " + where + ")";
    }
    // The slash in the prefix keeps a sibling such as /t/out2 from passing as part of /t/out.
    if (where != root && where.rfind(root + "/", 0) != 0) out.push_back(path + " -> " + where);
  }
  return out;
}

int RunBsdtar(const std::string& archive, const std::string& destination,
              const std::vector<std::string>& options) {
  std::vector<std::string> args = {"bsdtar"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-xf", archive, "-C", destination});
  // These pointers lead into the strings of args, which must not grow or change until the spawn is
  // done. The null ends the list, and the environment below follows the same rule.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings = {"LC_ALL=C.UTF-8"};
  for (char** e = environ; *e; ++e) {
    // The inherited LC_ALL is left out, so the child sees only the UTF-8 setting and decodes
    // member names the same way whatever the caller's locale.
    if (strncmp(*e, "LC_ALL=", 7) != 0) env_strings.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int spawned = posix_spawnp(&pid, "bsdtar", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error directly.
  if (spawned != 0) throw std::runtime_error("cannot run bsdtar");
  int status;
  waitpid(pid, &status, 0);
  // Death by a signal has no exit status, so 128 stands for it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Writes the members in the order given. Member data is the content for a file and the target for
// either kind of link. A hard link should follow the member it names, since extraction links to a
// file already there.
void WriteArchive(const std::string& path, Container container,
                  const std::vector<Member>& members) {
  struct archive* a = archive_write_new();
  if (container == Container::kZip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    // Names are taken as bytes, as tar names are: no conversion that could refuse them.
    archive_write_set_format_option(a, "pax", "hdrcharset", "BINARY");
    if (container == Container::kTarGz) archive_write_add_filter_gzip(a);
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const Member& member : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_perm(entry, member.perm);
    archive_entry_set_mtime(entry, 1600000000, 0);
    // Stays 0 for all but plain files, so link targets are not also written as a body. The size
    // goes into the header and has to match the data that follows.
    size_t size = 0;
    switch (member.type) {
      case Member::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        size = member.data.size();
        break;
      case Member::kDir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Member::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, member.data.c_str());
        break;
      case Member::kHardlink:
        // A hard link is a regular entry that carries a link name and no data of its own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, member.data.c_str());
        break;
      case Member::kFifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case Member::kCharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case Member::kBlockDevice:
        archive_entry_set_filetype(entry, AE_IFBLK);
        archive_entry_set_rdev(entry, makedev(7, 0));
        break;
    }
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    if (archive_write_header(a, entry) != ARCHIVE_OK) {
      throw std::runtime_error(archive_error_string(a));
    }
    if (size) archive_write_data(a, member.data.data(), size);
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Bit-by-bit CRC-32 in reflected form. When the low bit is 1, 0u - 1u is all ones and the
// polynomial is applied; when it is 0 the mask is 0 and only the shift remains. Empty data gives
// 0.
static uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Appends the low bytes of value, least significant first, whatever the host's byte order:
// 0x50210000 in 4 bytes becomes 00 00 21 50. Higher bytes are dropped.
static void Put(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// A block: CRC16 (low half of the CRC32 of what follows it), then type, flags, size, fields.
static std::string Rar4Block(int type, int flags, const std::string& fields) {
  std::string body;
  Put(&body, type, 1);
  Put(&body, flags, 2);
  // The size counts the whole header: 2 bytes of CRC, 1 of type, 2 of flags and 2 of size make the
  // 7. The archive block below, with 6 bytes of fields, therefore says 13.
  Put(&body, 7 + fields.size(), 2);
  body += fields;
  std::string block;
  Put(&block, Crc32(body) & 0xFFFF, 2);
  return block + body;
}

void WriteRar4(const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out = "Rar!\x1a\x07";
  // Pushed separately, because a zero inside the literal would end the string there.
  out.push_back('\0');
  out += Rar4Block(0x73, 0, std::string(6, '\0'));
  for (const auto& [name, data] : files) {
    std::string fields;
    Put(&fields, data.size(), 4);  // packed
    Put(&fields, data.size(), 4);  // unpacked
    Put(&fields, 2, 1);            // host: Win32
    Put(&fields, Crc32(data), 4);
    Put(&fields, 0x50210000, 4);  // DOS time
    Put(&fields, 20, 1);          // version to unpack
    Put(&fields, 0x30, 1);        // stored
    Put(&fields, name.size(), 2);
    Put(&fields, 0x20, 4);  // archive attribute
    fields += name;
    // The data follows the block and is counted neither in its size nor in its header CRC. For a
    // file named a.txt the fields take 25 + 5 bytes, so the block says 37 however long the data
    // is. Since the data is stored, packed and unpacked sizes are equal.
    out += Rar4Block(0x74, 0x8000, fields) + data;
  }
  out += Rar4Block(0x7B, 0x4000, "");
  WriteTextFile(path, out);
}

std::string Zstd(const std::string& data) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  // The bound is the largest a compressed result can be, so the output always fits. It is trimmed
  // to the real size below, or to nothing on an error.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t size = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(context);
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

// The raw format adds no header of its own and takes a single entry, so the result is a bare gzip
// stream of the data, not a tar inside gzip.
void WriteGzip(const std::string& path, const std::string& data) {
  struct archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  archive_write_open_filename(a, path.c_str());
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "data");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  archive_write_header(a, entry);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
}

// The count includes the descriptor that listing the folder opens, so only the difference between
// two calls means anything.
size_t OpenDescriptors() { return List("/proc/self/fd").size(); }

void ScopedEnvironment::Set(const char* name, const char* value) {
  const char* old = getenv(name);
  // Saved before setenv, which may invalidate the pointer from getenv. The flag tells a variable
  // that was unset from one that was empty.
  saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
  setenv(name, value, 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  // Undone newest first, so a name set twice ends at its first value: from 1 through 2 to 3, the
  // saved 1 and 2 are restored as 2, then 1.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->had) {
      setenv(it->name.c_str(), it->value.c_str(), 1);
    } else {
      unsetenv(it->name.c_str());
    }
  }
}

Call CallTar(const std::string& library, const std::string& archive,
             const std::string& destination) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << dlerror();
  // EXPECT_NE records the failure but lets the function go on, so it must return here itself.
  if (handle == nullptr) return {-1, "", 0};
  auto tar = reinterpret_cast<ArcCommandEntry>(dlsym(handle, "Tar"));
  const std::string line = "x \"" + archive + "\" \"" + destination + "\"";
  char message[512] = "";
  // Only the call is timed; loading and unloading the library fall outside.
  auto start = std::chrono::steady_clock::now();
  int result = tar(nullptr, line.c_str(), message, sizeof message);
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  dlclose(handle);
  return {result, message, spent.count()};
}

// The requests, in order, made by a child process of their own, whose first request is thus
// the launcher's and whose later ones go to the service it started. Each outcome, in order.
std::vector<Outcome> InAFreshProcess(const std::vector<std::function<Outcome()>>& requests) {
  // The child writes one line per outcome into the pipe and the parent parses them back. Only the
  // integer and the text cross over; other changes the requests make in memory stay in the child.
  // A message must be a single line that fits the reader's buffer.
  int report[2];
  if (pipe(report) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    FILE* out = fdopen(report[1], "w");
    for (const auto& request : requests) {
      const Outcome outcome = request();
      fprintf(out, "%d %s\n", outcome.result, outcome.message.c_str());
    }
    // _exit does not flush stdio, so the stream is closed first. _exit also keeps the child from
    // running the exit handlers and flushing the buffered output it inherited from the test
    // process.
    fclose(out);
    _exit(0);
  }
  // The parent must drop its copy of the write end, or fgets would never see the end of the pipe.
  close(report[1]);
  FILE* in = fdopen(report[0], "r");
  std::vector<Outcome> outcomes;
  char line[1024];
  while (fgets(line, sizeof line, in) != nullptr) {
    std::string text(line);
    // Removes the newline. A line "0 done" then splits at the first space into 0, where atoi
    // stops, and "done"; later spaces belong to the message.
    text.pop_back();
    const size_t space = text.find(' ');
    outcomes.push_back({std::atoi(text.c_str()), text.substr(space + 1)});
  }
  fclose(in);
  // Waits only after reading to the end, since a child blocked on a full pipe would never exit.
  waitpid(child, nullptr, 0);
  return outcomes;
}

}  // namespace archivers_test
