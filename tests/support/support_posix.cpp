// support_posix.cpp - test support on POSIX systems.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "support.h"

// Puts the shared test helpers on POSIX calls: scratch folders that delete themselves, whole-file
// reads and writes, folder listings, and child processes whose output is captured. The program
// runners all end in Spawn, which joins three pipes to the child, drains its two output streams
// and then collects its exit status. RunCommandLine goes through RunProgram, and this differs from
// RunProgramInputOpen in the input, the time limit and when the child's standard input is closed.
// The current folder and the environment belong to the whole process, so a change to either
// carries over into children started later.
extern char **environ;

const char kSeparator = '/';
const bool kDefaultIsCurrentFolder = true;
const bool kRecognisesTarFamily = true;

std::string ExecutableName(const std::string &program) { return program; }

ScratchFolder::ScratchFolder() {
  const char *tmp = getenv("TMPDIR");
  // A relative TMPDIR is passed over, because path_ would name another place once a test calls
  // ChangeFolder.
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/arclib-test-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable copy that ends in a null. If
  // it fails, path_ is empty and the destructor removes nothing.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  path_ = mkdtemp(buffer.data()) != nullptr ? buffer.data() : "";
}

namespace {

// Removes children before their folder, since rmdir takes only an empty one. lstat makes a
// symbolic link count as a file: the link is unlinked and its target stays untouched.
void RemoveTree(const std::string &path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    // A test may have left the folder without permissions; the owner needs all three to list it
    // and delete its entries.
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

}  // namespace

ScratchFolder::~ScratchFolder() {
  if (!path_.empty()) RemoveTree(path_);
}

bool WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// A file that cannot be opened gives "", the same as an empty one.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Looks at the entry itself, so a dangling link counts as a file. FolderExists follows links, so
// for a link to a folder both answer true.
bool FileExists(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool FolderExists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeFolder(const std::string &path) { return mkdir(path.c_str(), 0777) == 0; }

bool CopyFileTo(const std::string &from, const std::string &to) {
  struct stat info;
  if (stat(from.c_str(), &info) != 0) return false;
  if (!WriteFile(to, ReadFile(from))) return false;
  // WriteFile carries over only the bytes; without the mode, a copied program could not be run.
  return chmod(to.c_str(), info.st_mode & 0777) == 0;
}

std::vector<std::string> ListFolder(const std::string &folder, bool recursive) {
  std::vector<std::string> names;
  // A std::function, because the lambda has to call itself by name. `prefix` holds the path below
  // the starting folder: a file b inside a is listed as "a/" and "a/b".
  std::function<void(const std::string &, const std::string &)> walk =
      [&](const std::string &path, const std::string &prefix) {
        DIR *directory = opendir(path.c_str());
        if (directory == nullptr) return;
        while (const dirent *entry = readdir(directory)) {
          std::string name = entry->d_name;
          if (name == "." || name == "..") continue;
          std::string full = path + "/" + name;
          struct stat info;
          // With lstat a link to a folder gets no slash and is not entered, so links cannot lead
          // the walk in circles.
          bool is_folder = lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
          names.push_back(prefix + name + (is_folder ? "/" : ""));
          if (is_folder && recursive) walk(full, prefix + name + "/");
        }
        closedir(directory);
      };
  walk(folder, "");
  std::sort(names.begin(), names.end());
  return names;
}

std::string CurrentFolder() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

bool ChangeFolder(const std::string &path) { return chdir(path.c_str()) == 0; }

namespace {

// Runs `program`, feeds `input` and closes standard input unless `keep_input_open`;
// collects standard output and standard error until both end or `seconds` pass (then
// the program is killed and exit_code stays -1).
RunResult Spawn(const std::string &program, const std::vector<std::string> &arguments,
                const std::string &input, bool keep_input_open, int seconds) {
  RunResult result;
  int to_child[2], from_child[2], errors[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; holding the write end of its own
  // input, it would never see the end of it. The copies dup2 makes as 0, 1 and 2 lose the flag and
  // survive.
  if (pipe2(to_child, O_CLOEXEC) != 0) return result;
  if (pipe2(from_child, O_CLOEXEC) != 0) return result;
  if (pipe2(errors, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child;
  int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must go here, or the reads below would never reach end of file while the
  // parent itself held a write end.
  close(to_child[0]);
  close(from_child[1]);
  close(errors[1]);
  if (spawned == 0 && !input.empty()) {
    if (write(to_child[1], input.data(), input.size()) < 0) {
    }
  }
  if (!keep_input_open) close(to_child[1]);
  // Both streams are watched together: a child blocked on a full error pipe would hang if the
  // parent were waiting on its output alone.
  struct pollfd streams[2] = {{from_child[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
  std::string *texts[2] = {&result.output, &result.error};
  int open_streams = 2;
  bool timed_out = false;
  while (open_streams > 0) {
    int ready = poll(streams, 2, seconds * 1000);
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A finished stream has fd -1, which poll ignores. Hang-up also sets revents, and the read
      // then returns 0, which ends the stream.
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (const pollfd &stream : streams) {
    if (stream.fd >= 0) close(stream.fd);
  }
  // The kill has to come before waitpid, which would otherwise wait on a hanging program without
  // limit.
  if (spawned == 0 && timed_out) kill(child, SIGKILL);
  if (keep_input_open) close(to_child[1]);
  int status = 0;
  // A child ended by a signal did not exit by itself, so exit_code stays -1 for it, as it does for
  // a failed start.
  if (spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && !timed_out) {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace

RunResult RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                     const std::string &input) {
  return Spawn(program, arguments, input, false, 600);
}

RunResult RunProgramInputOpen(const std::string &program, const std::vector<std::string> &arguments,
                              int seconds) {
  return Spawn(program, arguments, "", true, seconds);
}

RunResult RunCommandLine(const std::string &program, const std::string &command_line,
                         const std::string &input) {
  std::vector<std::string> arguments;
  std::istringstream words(command_line);
  // Quotes have no meaning here: x "a b" becomes the three arguments x, "a and b".
  for (std::string word; words >> word;) arguments.push_back(word);
  return RunProgram(program, arguments, input);
}

// Compares what follows the last slash of each mapping's path with `name`, ignoring case, so
// UNZIP32.DLL finds /tmp/app/unzip32.dll. Where /proc is absent the answer is false.
bool IsModuleLoaded(const std::string &name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    size_t slash = line.rfind('/');
    if (slash != std::string::npos && strcasecmp(line.c_str() + slash + 1, name.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

void SetEnvironment(const std::string &name, const std::string &value) {
  setenv(name.c_str(), value.c_str(), 1);
}
