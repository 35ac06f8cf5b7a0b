// platform_win32.cpp - the operating-system services of arclib on Win32.
// <windows.h> comes first: the other Win32 headers rely on it.
#include <windows.h>

#include <io.h>
#include <shlobj.h>
#include <stdio.h>
#include <string.h>

#include "arclib/internal.h"
#include "arclib/platform.h"

const char kArcOsSeparator = '\\';

namespace {
const char *const kNoCompoundExtensions[] = {nullptr};
}  // namespace

const int kArcOsWiderDetection = 0;
const int kArcOsOneFolderPerArchive = 0;

const ArcOsPathRules kArcOsPathRules = {"\\/", 0, kNoCompoundExtensions};

// --- Files ------------------------------------------------------------------------------

int ArcOsOpenForProbe(const char *path, ArcOsFile *file, int64_t *size, int *error) {
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = static_cast<int>(GetLastError());
    return 0;
  }
  // A named pipe or a device opens as well, and reading one could wait forever.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    if (error != nullptr) *error = ARC_ERROR_NOT_REGULAR;
    CloseHandle(handle);
    return 0;
  }
  LARGE_INTEGER length;
  *size = GetFileSizeEx(handle, &length) ? length.QuadPart : 0;
  *file = reinterpret_cast<ArcOsFile>(handle);
  return 1;
}

int ArcOsSeek(ArcOsFile file, int32_t offset, int from_end) {
  DWORD result = SetFilePointer(reinterpret_cast<HANDLE>(file), offset, nullptr,
                                from_end ? FILE_END : FILE_BEGIN);
  return result != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
}

uint32_t ArcOsRead(ArcOsFile file, void *buffer, uint32_t size) {
  DWORD read = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(file), buffer, size, &read, nullptr)) return 0;
  return read;
}

uint32_t ArcOsReadAt(ArcOsFile file, int64_t offset, void *buffer, uint32_t size) {
  // On a handle opened without FILE_FLAG_OVERLAPPED the offset in the OVERLAPPED record
  // makes ReadFile a positioned read that returns when it is done.
  OVERLAPPED at;
  memset(&at, 0, sizeof at);
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD read = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(file), buffer, size, &read, &at)) return 0;
  return read;
}

void ArcOsClose(ArcOsFile file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

// --- Console text ---------------------------------------------------------------------

int ArcOsIsConsole(int stream_number) {
  return _isatty(_fileno(stream_number == 2 ? stderr : stdout)) != 0;
}

// GetTickCount wraps after 49 days; the display only compares times a few seconds apart.
uint64_t ArcOsMilliseconds(void) { return GetTickCount(); }

void ArcOsGetConsoleStyle(ArcOsConsoleStyle *style) {
  style->english = 0;
  style->closing_prompt = 1;
  style->shell_habits = 0;
}

void ArcOsWriteConsole(int stream_number, const char *text, int, int console) {
  // The streams are in text mode: the C runtime writes each line break as CR LF.
  FILE *stream = stream_number == 2 ? stderr : stdout;
  fputs(text, stream);
  if (console) fflush(stream);
}

// --- Dynamic libraries ----------------------------------------------------------------

namespace {

// Loads `name` from `folder` when a file of that name is there.
HMODULE LoadFromFolder(const char *folder, size_t folder_length, const char *name) {
  char full[MAX_PATH];
  if (folder_length == 0 || folder_length + 1 + strlen(name) + 1 > sizeof full) return nullptr;
  memcpy(full, folder, folder_length);
  full[folder_length] = '\0';
  // The folder's last byte may be the trail byte of a double-byte character.
  if (ArcSjisFindLast(full, kArcSeparators) != int(folder_length - 1)) {
    ArcAppend(full, sizeof full, "\\");
  }
  ArcAppend(full, sizeof full, name);
  DWORD attributes = GetFileAttributesA(full);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return nullptr;
  }
  // The library's own dependencies are looked for beside it and in the system folders,
  // never in the current directory. Systems without these flags refuse them as an
  // invalid parameter; there the library's folder still comes first.
  const DWORD kSafeSearch = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  HMODULE module = LoadLibraryExA(full, nullptr, kSafeSearch);
  if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    module = LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  return module;
}

bool IsAbsolute(const char *path, size_t length) {
  return (length >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
         (length >= 2 && path[0] == '\\' && path[1] == '\\');
}

}  // namespace

ArcOsLibrary ArcOsLoadLibrary(const char *name) {
  if (strpbrk(name, "\\/:") != nullptr) return nullptr;
  // The platform's search order without the current directory: the program's folder,
  // the system folders, then the absolute entries of PATH.
  char folder[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, folder, sizeof folder);
  if (length > 0 && length < sizeof folder) {
    int last = ArcSjisFindLast(folder, kArcSeparators);
    if (last >= 0) {
      if (HMODULE module = LoadFromFolder(folder, static_cast<size_t>(last) + 1, name)) {
        return module;
      }
    }
  }
  length = GetSystemDirectoryA(folder, sizeof folder);
  if (length > 0 && length < sizeof folder) {
    if (HMODULE module = LoadFromFolder(folder, length, name)) return module;
  }
  length = GetWindowsDirectoryA(folder, sizeof folder);
  if (length > 0 && length < sizeof folder) {
    if (HMODULE module = LoadFromFolder(folder, length, name)) return module;
  }
  char path[32768];  // the longest value an environment variable can have
  length = GetEnvironmentVariableA("PATH", path, sizeof path);
  if (length == 0 || length >= sizeof path) return nullptr;
  for (const char *entry = path; *entry != '\0';) {
    size_t entry_length = strcspn(entry, ";");
    if (IsAbsolute(entry, entry_length)) {
      if (HMODULE module = LoadFromFolder(entry, entry_length, name)) return module;
    }
    entry += entry_length;
    if (*entry == ';') ++entry;
  }
  return nullptr;
}

void *ArcOsFindEntry(ArcOsLibrary library, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void ArcOsFreeLibrary(ArcOsLibrary library) { FreeLibrary(static_cast<HMODULE>(library)); }

// --- Paths and the shell --------------------------------------------------------------

int ArcOsFullPath(char *path) {
  char full[ARC_PATH_MAX];
  DWORD length = GetFullPathNameA(path, sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return 0;
  memcpy(path, full, length + 1);
  return 1;
}

int ArcOsDefaultDestination(char *out) {
  DWORD length = GetModuleFileNameA(nullptr, out, ARC_PATH_MAX);
  return length > 0 && length < ARC_PATH_MAX && ArcGetDirectory(out, out, ARC_PATH_MAX);
}

int ArcOsDesktopFolder(ArcWindow window, char *out) {
  char found[MAX_PATH];
  if (!SHGetSpecialFolderPathA(window, found, CSIDL_DESKTOPDIRECTORY, FALSE)) return 0;
  size_t length = strlen(found);
  if (length == 0 || length >= ARC_PATH_MAX) return 0;
  memcpy(out, found, length + 1);
  return 1;
}

int ArcOsShortPath(const char *path, char *out, uint32_t capacity) {
  char shorter[ARC_PATH_MAX];
  DWORD length = GetShortPathNameA(path, shorter, sizeof shorter);
  const char *result = (length > 0 && length < sizeof shorter) ? shorter : path;
  size_t result_length = strlen(result);
  if (result_length + 1 > capacity) return 0;
  memmove(out, result, result_length + 1);
  return 1;
}

void ArcOsMakeFolder(const char *path) { CreateDirectoryA(path, nullptr); }

int ArcOsIsPlainFolderOrAbsent(const char *path) {
  // The attributes are those of the name itself: a junction or a symbolic link shows
  // as a reparse point, never as its target.
  char name[ARC_PATH_MAX];
  size_t length = strlen(path);
  if (length >= sizeof name) return 0;
  memcpy(name, path, length + 1);
  while (length > 1 && ArcSjisFindLast(name, kArcSeparators) == int(length - 1) &&
         name[length - 2] != ':') {
    name[--length] = '\0';
  }
  DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

int ArcOsIsFolder(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

const char *ArcOsRawCommandLine(void) { return GetCommandLineA(); }
