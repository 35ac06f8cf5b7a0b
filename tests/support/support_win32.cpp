// support_win32.cpp - test support on Win32.
#include <windows.h>

#include <algorithm>
#include <functional>

#include "support.h"

// Puts the shared test helpers on the ANSI Win32 calls: scratch folders that delete themselves,
// file and folder access, and child processes whose standard output is captured. RunProgram quotes
// its arguments into one line and hands it to RunCommandLine, which starts the process, feeds its
// input, drains its output and only then waits for it. File helpers report failure by their return
// value, false or an empty string, and do not throw for it.
const char kSeparator = '\\';
const bool kDefaultIsCurrentFolder = false;
const bool kRecognisesTarFamily = false;

std::string ExecutableName(const std::string &program) { return program + ".exe"; }

ScratchFolder::ScratchFolder() {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  static unsigned counter = 0;
  // The process id keeps parallel test programs apart and the static counter keeps objects within
  // one apart. CreateDirectoryA fails on an existing name, so a leftover folder just moves the
  // search to the next number. After 1000 failures path_ stays empty and the destructor does
  // nothing.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string candidate = JoinPath(temp, "arclib-test-" + std::to_string(GetCurrentProcessId()) +
                                               "-" + std::to_string(++counter));
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
}

namespace {

void RemoveTree(const std::string &path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // DeleteFileA refuses a read-only file, so the attributes are reset first; `attributes` still
  // holds the old ones for the folder test below.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name != "." && name != "..") RemoveTree(path + "\\" + name);
    } while (FindNextFileA(search, &found));
    // The search handle must be closed before RemoveDirectoryA, since an open one keeps the folder
    // in use.
    FindClose(search);
  }
  RemoveDirectoryA(path.c_str());
}

}  // namespace

ScratchFolder::~ScratchFolder() {
  if (!path_.empty()) RemoveTree(path_);
}

bool WriteFile(const std::string &path, const std::string &bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // CREATE_ALWAYS has already left an empty file, so empty content needs no call; `written` stays
  // 0 and matches the size below.
  BOOL ok = bytes.empty() ||
            ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

std::string ReadFile(const std::string &path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  // A successful read of 0 bytes marks the end of the file.
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool FileExists(const std::string &path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string &path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeFolder(const std::string &path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

bool CopyFileTo(const std::string &from, const std::string &to) {
  // FALSE lets the copy replace an existing target.
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

std::vector<std::string> ListFolder(const std::string &folder, bool recursive) {
  std::vector<std::string> names;
  std::function<void(const std::string &, const std::string &)> walk =
      [&](const std::string &path, const std::string &prefix) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return;
        do {
          std::string name = found.cFileName;
          if (name == "." || name == "..") continue;
          bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
          // Names are listed with '/' although the search paths use '\\', so a test can expect the
          // same list on every OS.
          names.push_back(prefix + name + (is_folder ? "/" : ""));
          if (is_folder && recursive) walk(path + "\\" + name, prefix + name + "/");
        } while (FindNextFileA(search, &found));
        FindClose(search);
      };
  walk(folder, "");
  // The order in which entries are found depends on the file system, so sorting is what makes
  // lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string CurrentFolder() {
  char buffer[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  // When the buffer is too small, the call returns the size it needs instead of filling it, hence
  // the upper check.
  return length > 0 && length < sizeof buffer ? buffer : "";
}

bool ChangeFolder(const std::string &path) { return SetCurrentDirectoryA(path.c_str()) != 0; }

namespace {

// Quotes one argument so that the C runtime's splitting gives it back unchanged.
std::string Quote(const std::string &argument) {
  // An empty argument must be quoted too, or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  // Backslashes are held back until the next character is known, because the runtime reads them
  // literally unless a quote follows.
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, each backslash is doubled and one more escapes the quote itself: a\"b has
    // one, so 1 * 2 + 1 = 3 are written ahead of the quote.
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

}  // namespace

RunResult RunCommandLine(const std::string &program, const std::string &command_line,
                         const std::string &input) {
  RunResult result;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0)) return result;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return result;
  // Both pipes were created inheritable. The parent's ends are taken out again, as a child holding
  // in_write would never see its input end.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  // Standard error is not captured: it goes where the test's own goes, and result.error stays
  // empty.
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  // CreateProcessA takes the command line as a writable buffer, so it gets a copy. The text is
  // passed as it stands, and its first word becomes the child's argv[0]; `program` alone decides
  // what is run.
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back('\0');
  BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &process);
  // With the parent's copies of the child's ends closed, reading out_read fails once the child's
  // side is gone, which ends the loop below. After a failed start it ends at once.
  CloseHandle(in_read);
  CloseHandle(out_write);
  if (started) {
    DWORD written = 0;
    if (!input.empty()) {
      ::WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    }
  }
  CloseHandle(in_write);
  char buffer[4096];
  DWORD got = 0;
  // Output is drained before the wait: a child blocked on a full pipe would never exit, and the
  // wait has no time limit.
  while (::ReadFile(out_read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    result.output.append(buffer, got);
  }
  CloseHandle(out_read);
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // The cast turns crash codes negative: 0xC0000005 becomes -1073741819. If the process did not
    // start, -1 remains.
    result.exit_code = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  return result;
}

RunResult RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                     const std::string &input) {
  std::string line = Quote(program);
  for (const std::string &argument : arguments) line += " " + Quote(argument);
  return RunCommandLine(program, line, input);
}

bool IsModuleLoaded(const std::string &name) { return GetModuleHandleA(name.c_str()) != nullptr; }

void SetEnvironment(const std::string &name, const std::string &value) {
  // Children started by RunCommandLine inherit this environment, since it passes CreateProcessA no
  // block of its own.
  SetEnvironmentVariableA(name.c_str(), value.c_str());
  // The C runtime keeps a copy of its own, which getenv() reads (in the DLLs too).
  _putenv((name + "=" + value).c_str());
}
