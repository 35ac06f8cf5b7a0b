// test_support.h - temporary folders, loading the built libraries, snapshots of extracted
// trees, bsdtar as the reference, and small archives written with libarchive.
#ifndef ARCHIVERS_TESTS_TEST_SUPPORT_H
#define ARCHIVERS_TESTS_TEST_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "arclib/archiver_abi.h"

namespace archivers_test {

std::string FixturePath(const std::string& name);

// A fresh folder under $TMPDIR, removed (without following links) when it goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void RemoveTree(const std::string& path);
void WriteTextFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);  // lstat: a dangling link exists too
// Names directly inside `folder`, sorted.
std::vector<std::string> List(const std::string& folder);

// One of the built libraries, opened the way arclib opens it.
class Library {
 public:
  explicit Library(const std::string& file_name);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void* Symbol(const char* name) const;
  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_;
};

// The command-line libraries, each with the exact line arclib builds.
enum class Archiver { kUnlha, kUnZip, kCab, kUnrar, kTar };
const char* LibraryFile(Archiver archiver);
std::string CommandLine(Archiver archiver, const std::string& archive,
                        const std::string& destination);
int Extract(Archiver archiver, const std::string& archive, const std::string& destination);
// Unrar.dll: open, one extract request for everything, close. `open_result` gets what
// RAROpenArchive reported; a failed open answers that code.
int ExtractWithRarDll(const std::string& archive, const std::string& destination,
                      uint32_t* open_result = nullptr);

// What an extracted tree holds, by path relative to its root.
struct Node {
  char type;            // 'f' file, 'd' folder, 'l' symbolic link, '?' anything else
  std::string content;  // file data or link target
  mode_t mode;
  bool operator==(const Node& other) const {
    return type == other.type && content == other.content;
  }
};
using Tree = std::map<std::string, Node>;
Tree Snapshot(const std::string& root);
std::string Describe(const Tree& tree);

// Symbolic links below `destination` that the kernel resolves to a place outside it, each as
// "path -> where". A dangling link is resolved as far as its target exists; a missing rest
// that climbs ("..") counts as leading out, since it could once the missing part appears.
std::vector<std::string> LinksLeadingOut(const std::string& destination);

// bsdtar -xf ARCHIVE -C DESTINATION [extra options], with LC_ALL=C.UTF-8; its exit code.
int RunBsdtar(const std::string& archive, const std::string& destination,
              const std::vector<std::string>& options);

// Descriptors open in this process.
size_t OpenDescriptors();

// Sets environment variables for one test and restores them after it.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment();
  void Set(const char* name, const char* value);

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// tar32.dll of `library`, loaded, called with arclib's line for ARCHIVE and DESTINATION and
// released; its result, message and wall time.
struct Call {
  int result;
  std::string message;
  double seconds;
};
Call CallTar(const std::string& library, const std::string& archive,
             const std::string& destination);

// What a request answered.
struct Outcome {
  int result;
  std::string message;
};
// The requests, in order, made by a child process of their own, whose first request is thus
// the launcher's and whose later ones go to the service it started. Each outcome, in order.
std::vector<Outcome> InAFreshProcess(const std::vector<std::function<Outcome()>>& requests);

// A member for a hand-made archive.
struct Member {
  enum Type { kFile, kDir, kSymlink, kHardlink, kFifo, kCharDevice, kBlockDevice } type;
  std::string name;
  std::string data;  // file content, or link target
  mode_t perm = 0644;
};
enum class Container { kTar, kTarGz, kZip };
void WriteArchive(const std::string& path, Container container, const std::vector<Member>& members);
// A RAR 4 archive of stored files whose names carry no Unicode flag, as old RAR versions on
// Windows write them (names in the ANSI code page, '\' between folders).
void WriteRar4(const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& files);
// A bare gzip stream of `data`, as gzip(1) makes it.
void WriteGzip(const std::string& path, const std::string& data);
// `data` in one zstd frame with its checksum, as zstd(1) makes it.
std::string Zstd(const std::string& data);

}  // namespace archivers_test

#endif
