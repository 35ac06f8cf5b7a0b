// support.h - what the tests share: scratch folders, files, child processes, fixtures.
#ifndef TESTS_SUPPORT_SUPPORT_H
#define TESTS_SUPPORT_SUPPORT_H

#include <string>
#include <vector>

// The real archives shipped with the project's shared test data.
std::string FixturePath(const std::string &name);
// The folder that holds the built programs, and the built fakes of one variant.
std::string BinFolder();
std::string FakesFolder(const std::string &variant);
// The folder the test programs are built into, beside the shipped programs' bin/.
std::string TestsFolder();
// The file names of every archiver library, in the order the library probes them.
const std::vector<std::string> &ArchiverLibraries();
// The file name of a program on this OS: "TypeCheck" or "TypeCheck.exe".
std::string ExecutableName(const std::string &program);

// True where a request without a destination unpacks into the current folder (POSIX);
// false where it unpacks into the program's folder (Win32).
extern const bool kDefaultIsCurrentFolder;

// True where detection goes on after the fixed probes (POSIX): plain tar and tar in bzip2,
// xz or zstd are TAR, a program with a RAR or ZIP archive after it is RAR or ZIP.
extern const bool kRecognisesTarFamily;

// The separator of this OS, for composing paths in tests.
extern const char kSeparator;
std::string JoinPath(const std::string &folder, const std::string &name);

// A new empty folder, removed with all it holds when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return JoinPath(path_, name); }

 private:
  std::string path_;
};

bool WriteFile(const std::string &path, const std::string &bytes);
std::string ReadFile(const std::string &path);
bool FileExists(const std::string &path);
bool FolderExists(const std::string &path);
bool MakeFolder(const std::string &path);
bool CopyFileTo(const std::string &from, const std::string &to);
// Names in `folder`, sorted; folders end in '/'. Recursive when `recursive`.
std::vector<std::string> ListFolder(const std::string &folder, bool recursive = false);
std::string CurrentFolder();
bool ChangeFolder(const std::string &path);

struct RunResult {
  int exit_code = -1;
  std::string output;  // standard output, byte for byte
  std::string error;   // standard error, where it is captured (POSIX)
};
// Runs `program` with `arguments` (quoted as the OS needs), `input` on standard input,
// in the current folder, and waits for it.
RunResult RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                     const std::string &input = "");
// The same with standard input a pipe that stays open until the program has ended, so
// that a program waiting for a key hangs; gives up after `seconds` (exit_code -1).
RunResult RunProgramInputOpen(const std::string &program, const std::vector<std::string> &arguments,
                              int seconds);
// Runs `program` with a raw command line (Win32; elsewhere it is split at blanks).
RunResult RunCommandLine(const std::string &program, const std::string &command_line,
                         const std::string &input = "");

// True while a library of this file name is loaded in this process.
bool IsModuleLoaded(const std::string &name);

// Sets an environment variable of this process (and so of its children).
void SetEnvironment(const std::string &name, const std::string &value);

#endif
