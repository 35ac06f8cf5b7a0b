// fuzz_support.h - what the fuzz targets share: a scratch folder per process, walking and
// removing trees, and a check that stops the run with a message libFuzzer keeps.
#ifndef FUZZ_FUZZ_SUPPORT_H
#define FUZZ_FUZZ_SUPPORT_H

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fuzz {

// A failed check is a finding: abort() makes libFuzzer save the input as a crash.
#define FUZZ_CHECK(condition, ...)                                                             \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      fprintf(stderr, "\nFUZZ CHECK FAILED at %s:%d: %s\n  ", __FILE__, __LINE__, #condition); \
      fprintf(stderr, __VA_ARGS__);                                                            \
      fprintf(stderr, "\n");                                                                   \
      abort();                                                                                 \
    }                                                                                          \
  } while (0)

inline std::string Printable(const std::string &bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

// A new folder under $TMPDIR (or /tmp) whose name holds no dot, so that no stem or
// extension can come from it.
inline std::string MakeScratchFolder(const char *tag) {
  const char *tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/arclib-" + tag + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  FUZZ_CHECK(mkdtemp(buffer.data()) != nullptr, "cannot create %s", pattern.c_str());
  std::string path = buffer.data();
  FUZZ_CHECK(path.find('.') == std::string::npos, "scratch path %s holds a dot", path.c_str());
  return path;
}

inline void RemoveTree(const std::string &path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR *directory = opendir(path.c_str())) {
      while (const dirent *entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(directory);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

struct Entry {
  std::string path;  // below the walked folder, without a leading '/'
  struct stat info;
};

// Everything below `folder`, links not followed.
inline std::vector<Entry> Walk(const std::string &folder, const std::string &prefix = "") {
  std::vector<Entry> entries;
  DIR *directory = opendir(folder.c_str());
  if (directory == nullptr) return entries;
  while (const dirent *entry = readdir(directory)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Entry found{prefix + name, {}};
    if (lstat((folder + "/" + name).c_str(), &found.info) != 0) continue;
    entries.push_back(found);
    if (S_ISDIR(found.info.st_mode)) {
      std::vector<Entry> below = Walk(folder + "/" + name, found.path + "/");
      entries.insert(entries.end(), below.begin(), below.end());
    }
  }
  closedir(directory);
  return entries;
}

inline bool WriteBytes(const std::string &path, const void *data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
  return close(fd) == 0 && ok;
}

inline std::string ReadBytes(const std::string &path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
  close(fd);
  return bytes;
}

// The scratch folder of this process, removed when the process ends normally.
inline const std::string &ProcessScratch(const char *tag) {
  static const std::string path = [tag] {
    std::string made = MakeScratchFolder(tag);
    static std::string to_remove;
    to_remove = made;
    atexit([] { RemoveTree(to_remove); });
    return made;
  }();
  return path;
}

// The components of `path`, "." and ".." resolved by text and repeated separators
// collapsed; false when a ".." climbs above where the path starts (it is then dropped).
inline bool ResolveComponents(const std::string &path, std::vector<std::string> *parts) {
  bool stays = true;
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(i, end - i);
    if (part == "..") {
      if (parts->empty()) {
        stays = false;
      } else {
        parts->pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts->push_back(part);
    }
    i = end + 1;
  }
  return stays;
}

}  // namespace fuzz

#endif
