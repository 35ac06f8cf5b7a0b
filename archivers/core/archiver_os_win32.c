/* archiver_os_win32.c - the archivers' OS interface on Windows, through the wide-character
 * API only (UTF-16 names made from the core's UTF-8).
 *
 * Windows has no openat(), so a folder is its handle together with its final path (as the
 * file system resolves it, "\\?\" form, so that no name is reinterpreted and no length limit
 * applies). A folder is held open without delete sharing: while the core works in it, it can
 * be neither renamed nor replaced. Each folder opened below another is checked against its
 * parent's final path plus its own name: a reparse point (a junction or a symbolic link) or a
 * short-name alias on the way does not resolve to that path and is refused. Names Windows
 * cannot keep as written (archiver_os_win32_names.c) are refused like a name that is taken:
 * as a folder, something else stands there; as a file, the name exists. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "archiver_os.h"
#include "archiver_os_win32_names.h"

struct archiver_os_folder {
  HANDLE handle;
  wchar_t *path; /* final path, without a trailing '\' unless it is a root */
};

struct archiver_os_file {
  HANDLE handle;
  wchar_t *folder_path;
};

struct archiver_os_input {
  HANDLE handle;
};

/* The stream Windows keeps the zone of a downloaded file in. */
static const wchar_t ZONE_STREAM[] = L":Zone.Identifier";

/* 100-nanosecond intervals between 1601-01-01 and 1970-01-01. */
#define UNIX_EPOCH_AS_FILETIME 116444736000000000LL

/* --- Errors ------------------------------------------------------------------------------ */

static archiver_os_status status_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ARCHIVER_OS_EXISTS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ARCHIVER_OS_MISSING;
    case ERROR_DIRECTORY:
      return ARCHIVER_OS_NOT_FOLDER;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295: /* ERROR_DISK_QUOTA_EXCEEDED */
      return ARCHIVER_OS_NO_SPACE;
    default:
      return ARCHIVER_OS_FAILED;
  }
}

/* The status of the calling thread's last error, which stays set for archiver_os_last_error:
 * nothing here runs between a failure and the return that reports it. */
static archiver_os_status last_status(void) { return status_of(GetLastError()); }

static archiver_os_status fail(DWORD error) {
  SetLastError(error);
  return status_of(error);
}

void archiver_os_last_error(char *text, size_t size) {
  if (text == NULL || size == 0) return;
  DWORD error = GetLastError();
  char buffer[256];
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error,
                     MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, sizeof buffer, NULL);
  while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' ||
                        buffer[length - 1] == '.' || buffer[length - 1] == ' ')) {
    length--;
  }
  if (length == 0)
    length = (DWORD)snprintf(buffer, sizeof buffer, "Windows error %lu", (unsigned long)error);
  if (length >= size) length = (DWORD)(size - 1);
  memcpy(text, buffer, length);
  text[length] = '\0';
}

/* --- Paths ------------------------------------------------------------------------------- */

/* `folder` + '\' + `name`, allocated. */
static wchar_t *join(const wchar_t *folder, const wchar_t *name) {
  size_t folder_length = wcslen(folder), name_length = wcslen(name);
  bool separator = folder_length > 0 && folder[folder_length - 1] != L'\\';
  wchar_t *path = malloc((folder_length + separator + name_length + 1) * sizeof *path);
  if (path == NULL) return NULL;
  memcpy(path, folder, folder_length * sizeof *path);
  if (separator) path[folder_length] = L'\\';
  memcpy(path + folder_length + separator, name, (name_length + 1) * sizeof *path);
  return path;
}

/* The path of the member name `name` in `folder`, or NULL with the thread's error set:
 * ERROR_INVALID_NAME when Windows cannot take the name as written. */
static wchar_t *member_path(const archiver_os_folder *folder, const char *name) {
  wchar_t *wide = win32_widen(name, WIN32_CODE_PAGE_UTF8);
  if (wide == NULL || win32_name_hazard(wide) != NULL) {
    free(wide);
    SetLastError(ERROR_INVALID_NAME);
    return NULL;
  }
  wchar_t *path = join(folder->path, wide);
  free(wide);
  if (path == NULL) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return path;
}

/* The caller's path `utf8` (relative to the current folder, or absolute) as an absolute
 * "\\?\" path. */
static wchar_t *caller_path(const char *utf8) {
  wchar_t *wide = win32_widen(utf8, WIN32_CODE_PAGE_UTF8);
  if (wide == NULL) {
    SetLastError(ERROR_INVALID_NAME);
    return NULL;
  }
  if (wcsncmp(wide, L"\\\\?\\", 4) == 0) return wide;
  DWORD length = GetFullPathNameW(wide, 0, NULL, NULL);
  wchar_t *full = length > 0 ? malloc((length + 8) * sizeof *full) : NULL;
  if (full == NULL) {
    free(wide);
    SetLastError(length > 0 ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_NAME);
    return NULL;
  }
  /* "\\server\share\x" becomes "\\?\UNC\server\share\x", "C:\x" becomes "\\?\C:\x". */
  wchar_t *tail = full + 8;
  DWORD written = GetFullPathNameW(wide, length, tail, NULL);
  free(wide);
  if (written == 0 || written >= length) {
    free(full);
    SetLastError(ERROR_INVALID_NAME);
    return NULL;
  }
  if (tail[0] == L'\\' && tail[1] == L'\\') {
    wchar_t *start = tail + 2 - 8;
    memcpy(start, L"\\\\?\\UNC\\", 8 * sizeof *start);
    memmove(full, start, (wcslen(start) + 1) * sizeof *full);
  } else {
    memcpy(tail - 4, L"\\\\?\\", 4 * sizeof *tail);
    memmove(full, tail - 4, (wcslen(tail - 4) + 1) * sizeof *full);
  }
  return full;
}

/* The path the file system resolves `handle` to, "\\?\" form, allocated. The size asked for
 * is taken as given, and again when the path grew in between. (Wine refuses paths past about
 * 260 characters here whatever the size.) */
static wchar_t *final_path(HANDLE handle) {
  DWORD size = MAX_PATH;
  for (int attempt = 0; attempt < 4; attempt++) {
    wchar_t *path = malloc((size_t)size * sizeof *path);
    if (path == NULL) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return NULL;
    }
    DWORD length = GetFinalPathNameByHandleW(handle, path, size, FILE_NAME_NORMALIZED);
    if (length == 0) {
      free(path);
      return NULL;
    }
    if (length >= size) { /* too small: `length` is the size needed, its terminator included */
      free(path);
      size = length + 1;
      continue;
    }
    if (path[length - 1] == L'\\' && !(length >= 2 && path[length - 2] == L':')) {
      path[length - 1] = L'\0';
    }
    return path;
  }
  SetLastError(ERROR_INVALID_NAME);
  return NULL;
}

/* Opens whatever stands at `path` itself (a reparse point is not followed). */
static HANDLE open_entry(const wchar_t *path, DWORD access, DWORD sharing) {
  return CreateFileW(path, access, sharing, NULL, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

static archiver_os_kind kind_of(HANDLE handle, const BY_HANDLE_FILE_INFORMATION *info) {
  if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ARCHIVER_OS_KIND_LINK;
  if (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ARCHIVER_OS_KIND_FOLDER;
  if (GetFileType(handle) != FILE_TYPE_DISK) return ARCHIVER_OS_KIND_OTHER;
  return ARCHIVER_OS_KIND_FILE;
}

static void id_of(const BY_HANDLE_FILE_INFORMATION *info, archiver_os_id *id) {
  id->volume = info->dwVolumeSerialNumber;
  id->index = ((uint64_t)info->nFileIndexHigh << 32) | info->nFileIndexLow;
}

static FILETIME filetime_of(archiver_os_time time) {
  int64_t ticks = time.seconds * 10000000LL + time.nanoseconds / 100 + UNIX_EPOCH_AS_FILETIME;
  if (ticks < 0) ticks = 0;
  FILETIME result = {(DWORD)ticks, (DWORD)((uint64_t)ticks >> 32)};
  return result;
}

/* `path` + ":Zone.Identifier", allocated. */
static wchar_t *zone_stream_of(const wchar_t *path) {
  size_t length = wcslen(path);
  wchar_t *stream = malloc(length * sizeof *stream + sizeof ZONE_STREAM);
  if (stream == NULL) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  memcpy(stream, path, length * sizeof *stream);
  memcpy(stream + length, ZONE_STREAM, sizeof ZONE_STREAM);
  return stream;
}

static DWORD attributes_of(unsigned attributes) {
  return (attributes & ARCHIVER_OS_READ_ONLY ? FILE_ATTRIBUTE_READONLY : 0) |
         (attributes & ARCHIVER_OS_HIDDEN ? FILE_ATTRIBUTE_HIDDEN : 0) |
         (attributes & ARCHIVER_OS_SYSTEM ? FILE_ATTRIBUTE_SYSTEM : 0);
}

/* Adds `add` to the attributes of the open `handle` and takes `remove` away. */
static bool change_attributes(HANDLE handle, DWORD add, DWORD remove) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return false;
  DWORD attributes = (basic.FileAttributes | add) & ~remove;
  if (attributes == basic.FileAttributes) return true;
  /* Zero times leave the times as they are; zero attributes would too, hence NORMAL. */
  basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

/* --- Reading archives -------------------------------------------------------------------- */

archiver_os_status archiver_os_open_input(const char *path, archiver_os_input **input) {
  *input = NULL;
  wchar_t *wide = caller_path(path);
  if (wide == NULL) return last_status();
  HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  free(wide);
  if (handle == INVALID_HANDLE_VALUE) return last_status();
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return fail(ERROR_BAD_FILE_TYPE);
  }
  *input = malloc(sizeof **input);
  if (*input == NULL) {
    CloseHandle(handle);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  (*input)->handle = handle;
  return ARCHIVER_OS_OK;
}

ptrdiff_t archiver_os_read_input(archiver_os_input *input, void *buffer, size_t size) {
  DWORD count = 0;
  if (size > (1u << 30)) size = 1u << 30;
  if (!ReadFile(input->handle, buffer, (DWORD)size, &count, NULL)) return -1;
  return (ptrdiff_t)count;
}

int64_t archiver_os_seek_input(archiver_os_input *input, int64_t offset, int whence) {
  static const DWORD methods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  if (whence < 0 || whence > 2) return -1;
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(input->handle, distance, &position, methods[whence])) return -1;
  return position.QuadPart;
}

void archiver_os_close_input(archiver_os_input *input) {
  if (input == NULL) return;
  CloseHandle(input->handle);
  free(input);
}

bool archiver_os_is_regular_file(const char *path) {
  wchar_t *wide = caller_path(path);
  if (wide == NULL) return false;
  HANDLE handle = CreateFileW(
      wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  free(wide);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool regular =
      GetFileInformationByHandle(handle, &info) && kind_of(handle, &info) == ARCHIVER_OS_KIND_FILE;
  CloseHandle(handle);
  return regular;
}

/* libarchive's Windows port converts member names through the Windows code-page functions
 * into UTF-16 and UTF-8 itself; no locale is involved. */
archiver_os_names *archiver_os_begin_utf8_names(void) { return NULL; }
void archiver_os_end_utf8_names(archiver_os_names *names) { (void)names; }

/* Windows converts with code page 932 itself, named explicitly: nothing to open. */
struct archiver_os_cp932 {
  int unused;
};

archiver_os_cp932 *archiver_os_open_cp932(void) {
  static archiver_os_cp932 windows;
  return &windows;
}

bool archiver_os_cp932_to_utf8(archiver_os_cp932 *converter, const char *text, size_t length,
                               char *out, size_t size) {
  (void)converter;
  if (length == 0 || length > INT_MAX / 2 || size == 0 || size > INT_MAX) {
    if (length == 0 && size > 0) out[0] = '\0';
    return length == 0 && size > 0;
  }
  int wide_length = MultiByteToWideChar(WIN32_CODE_PAGE_SHIFT_JIS, MB_ERR_INVALID_CHARS, text,
                                        (int)length, NULL, 0);
  if (wide_length <= 0) return false;
  wchar_t *wide = malloc((size_t)wide_length * sizeof *wide);
  if (wide == NULL) return false;
  MultiByteToWideChar(WIN32_CODE_PAGE_SHIFT_JIS, MB_ERR_INVALID_CHARS, text, (int)length, wide,
                      wide_length);
  int written = WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, out, (int)size - 1, NULL, NULL);
  free(wide);
  if (written <= 0) return false;
  out[written] = '\0';
  return true;
}

void archiver_os_close_cp932(archiver_os_cp932 *converter) { (void)converter; }

/* --- Folders ----------------------------------------------------------------------------- */

/* Opens the folder at `path` (links followed only when `follow`), held against renaming. */
static archiver_os_status open_folder_at(const wchar_t *path, bool follow,
                                         archiver_os_folder **folder) {
  *folder = NULL;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, flags, NULL);
  if (handle == INVALID_HANDLE_VALUE) return last_status();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    DWORD error = GetLastError();
    CloseHandle(handle);
    return fail(error);
  }
  if (kind_of(handle, &info) != ARCHIVER_OS_KIND_FOLDER) {
    CloseHandle(handle);
    return fail(ERROR_DIRECTORY);
  }
  wchar_t *resolved = final_path(handle);
  if (resolved == NULL) {
    DWORD error = GetLastError();
    CloseHandle(handle);
    return fail(error);
  }
  *folder = malloc(sizeof **folder);
  if (*folder == NULL) {
    free(resolved);
    CloseHandle(handle);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  (*folder)->handle = handle;
  (*folder)->path = resolved;
  return ARCHIVER_OS_OK;
}

/* True when `folder`, opened at `path`, is the folder that `path`'s parent holds under the last
 * name (found as the parent lists it, its long name). Wine's CreateFileW follows a host's
 * symbolic link even with FILE_FLAG_OPEN_REPARSE_POINT; the folder is held against renaming,
 * so where it lies now is where it was opened. `root` is the length of the "\\?\X:\" part. */
static bool is_entry_of_parent(wchar_t *path, size_t root, const archiver_os_folder *folder) {
  wchar_t *last = wcsrchr(path, L'\\');
  if (last == NULL || (size_t)(last - path) + 1 < root) return true; /* the root itself */
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  bool at_root = (size_t)(last - path) + 1 == root;
  wchar_t kept = last[at_root];
  last[at_root] = L'\0';
  archiver_os_folder *parent;
  archiver_os_status status = open_folder_at(path, true, &parent);
  last[at_root] = kept;
  if (status != ARCHIVER_OS_OK) return false;
  wchar_t *expected = join(parent->path, found.cFileName);
  archiver_os_close_folder(parent);
  bool same =
      expected != NULL && CompareStringOrdinal(expected, -1, folder->path, -1, TRUE) == CSTR_EQUAL;
  free(expected);
  return same;
}

archiver_os_status archiver_os_open_destination(const char *path, archiver_os_folder **folder) {
  *folder = NULL;
  wchar_t *wide = caller_path(path);
  if (wide == NULL) return last_status();
  /* Each missing folder on the way, from the root down; the "\\?\X:\" or "\\?\UNC\s\share\"
   * part is never created. */
  size_t length = wcslen(wide);
  while (length > 0 && wide[length - 1] == L'\\') wide[--length] = L'\0';
  size_t skip = wcsncmp(wide, L"\\\\?\\UNC\\", 8) == 0 ? 8 : 4;
  for (int separators = skip == 8 ? 2 : 1; skip < length && separators > 0; skip++) {
    if (wide[skip] == L'\\') separators--;
  }
  for (size_t i = skip; i <= length; i++) {
    if (wide[i] != L'\\' && wide[i] != L'\0') continue;
    wchar_t kept = wide[i];
    wide[i] = L'\0';
    bool made = CreateDirectoryW(wide, NULL) || GetLastError() == ERROR_ALREADY_EXISTS;
    wide[i] = kept;
    if (!made && i == length) break;
  }
  /* A reparse point in the destination's place is not followed: another user may have put
   * it there after the folder was made. */
  archiver_os_status status = open_folder_at(wide, false, folder);
  if (status == ARCHIVER_OS_OK && !is_entry_of_parent(wide, skip, *folder)) {
    archiver_os_close_folder(*folder);
    *folder = NULL;
    status = fail(ERROR_DIRECTORY);
  }
  free(wide);
  return status;
}

archiver_os_status archiver_os_duplicate_folder(archiver_os_folder *folder,
                                                archiver_os_folder **copy) {
  *copy = malloc(sizeof **copy);
  wchar_t *path = _wcsdup(folder->path);
  HANDLE process = GetCurrentProcess();
  if (*copy == NULL || path == NULL ||
      !DuplicateHandle(process, folder->handle, process, &(*copy)->handle, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    DWORD error = *copy == NULL || path == NULL ? ERROR_NOT_ENOUGH_MEMORY : GetLastError();
    free(*copy);
    free(path);
    *copy = NULL;
    return fail(error);
  }
  (*copy)->path = path;
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_open_folder(archiver_os_folder *parent, const char *name,
                                           bool create, unsigned permissions,
                                           archiver_os_folder **folder, bool *created) {
  (void)permissions; /* Windows folders take their access from the parent */
  *folder = NULL;
  if (created != NULL) *created = false;
  wchar_t *path = member_path(parent, name);
  if (path == NULL) {
    return GetLastError() == ERROR_INVALID_NAME ? fail(ERROR_DIRECTORY) : last_status();
  }
  if (create) {
    if (CreateDirectoryW(path, NULL)) {
      if (created != NULL) *created = true;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      DWORD error = GetLastError();
      free(path);
      return fail(error);
    }
  }
  archiver_os_status status = open_folder_at(path, false, folder);
  if (status == ARCHIVER_OS_OK &&
      CompareStringOrdinal(path, -1, (*folder)->path, -1, TRUE) != CSTR_EQUAL) {
    /* Something on the way resolves elsewhere: a reparse point, or a short-name alias. */
    archiver_os_close_folder(*folder);
    *folder = NULL;
    status = fail(ERROR_DIRECTORY);
  }
  free(path);
  return status;
}

archiver_os_status archiver_os_open_parent(archiver_os_folder *folder,
                                           archiver_os_folder **parent) {
  *parent = NULL;
  wchar_t *path = _wcsdup(folder->path);
  if (path == NULL) return fail(ERROR_NOT_ENOUGH_MEMORY);
  wchar_t *last = wcsrchr(path, L'\\');
  if (last != NULL && last > path && last[-1] != L':') {
    *last = L'\0';
  } else if (last != NULL) {
    last[1] = L'\0'; /* the root is its own parent */
  }
  archiver_os_status status = open_folder_at(path, false, parent);
  free(path);
  return status;
}

archiver_os_status archiver_os_folder_id(archiver_os_folder *folder, archiver_os_id *id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder->handle, &info)) return last_status();
  id_of(&info, id);
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_free_space(archiver_os_folder *folder, uint64_t *bytes) {
  wchar_t *path = join(folder->path, L"");
  if (path == NULL) return fail(ERROR_NOT_ENOUGH_MEMORY);
  ULARGE_INTEGER available;
  BOOL done = GetDiskFreeSpaceExW(path, &available, NULL, NULL);
  free(path);
  if (!done) return last_status();
  *bytes = available.QuadPart;
  return ARCHIVER_OS_OK;
}

void archiver_os_close_folder(archiver_os_folder *folder) {
  if (folder == NULL) return;
  CloseHandle(folder->handle);
  free(folder->path);
  free(folder);
}

/* --- Entries in a folder ----------------------------------------------------------------- */

archiver_os_status archiver_os_look(archiver_os_folder *folder, const char *name,
                                    archiver_os_kind *kind, archiver_os_id *id) {
  wchar_t *path = member_path(folder, name);
  if (path == NULL) {
    if (GetLastError() != ERROR_INVALID_NAME) return last_status();
    /* Nothing can be written under such a name: as if a device stood there. */
    *kind = ARCHIVER_OS_KIND_OTHER;
    if (id != NULL) id->volume = id->index = 0;
    return ARCHIVER_OS_OK;
  }
  HANDLE handle = open_entry(path, FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  free(path);
  if (handle == INVALID_HANDLE_VALUE) return last_status();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    DWORD error = GetLastError();
    CloseHandle(handle);
    return fail(error);
  }
  *kind = kind_of(handle, &info);
  if (id != NULL) id_of(&info, id);
  CloseHandle(handle);
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_set_times(archiver_os_folder *folder, const char *name,
                                         const archiver_os_times *times) {
  wchar_t *path = member_path(folder, name);
  if (path == NULL)
    return GetLastError() == ERROR_INVALID_NAME ? fail(ERROR_FILE_NOT_FOUND) : last_status();
  HANDLE handle = open_entry(path, FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  free(path);
  if (handle == INVALID_HANDLE_VALUE) return last_status();
  FILETIME access = filetime_of(times->access), modification = filetime_of(times->modification);
  BOOL done = SetFileTime(handle, NULL, &access, &modification);
  DWORD error = GetLastError();
  CloseHandle(handle);
  return done ? ARCHIVER_OS_OK : fail(error);
}

archiver_os_status archiver_os_remove_file(archiver_os_folder *folder, const char *name,
                                           const archiver_os_id *expected) {
  wchar_t *path = member_path(folder, name);
  if (path == NULL)
    return GetLastError() == ERROR_INVALID_NAME ? fail(ERROR_FILE_NOT_FOUND) : last_status();
  HANDLE handle = open_entry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  free(path);
  if (handle == INVALID_HANDLE_VALUE) return last_status();
  BY_HANDLE_FILE_INFORMATION info;
  archiver_os_id id;
  archiver_os_status status = ARCHIVER_OS_EXISTS;
  if (!GetFileInformationByHandle(handle, &info)) {
    status = last_status();
  } else if (id_of(&info, &id), (kind_of(handle, &info) == ARCHIVER_OS_KIND_FILE ||
                                 kind_of(handle, &info) == ARCHIVER_OS_KIND_LINK) &&
                                    id.volume == expected->volume && id.index == expected->index) {
    /* A read-only file cannot be deleted: a file this call published may be one. */
    bool read_only = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    status = (!read_only || change_attributes(handle, 0, FILE_ATTRIBUTE_READONLY)) &&
                     SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                                sizeof disposition)
                 ? ARCHIVER_OS_OK
                 : last_status();
    if (status != ARCHIVER_OS_OK && read_only) {
      DWORD error = GetLastError();
      change_attributes(handle, FILE_ATTRIBUTE_READONLY, 0);
      SetLastError(error);
    }
  } else {
    SetLastError(ERROR_FILE_EXISTS);
  }
  DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  return status;
}

/* A link target the Windows way: '/' becomes '\'. Refused (NULL) when Windows would read it
 * otherwise than the core checked it: a '\' or ':' of its own (the core takes '\' as a byte of
 * a name, Windows as a separator; ':' names a drive or a stream), or a component Windows
 * cannot take. */
static wchar_t *link_target(const char *target) {
  wchar_t *wide = win32_widen(target, WIN32_CODE_PAGE_UTF8);
  if (wide == NULL || wide[0] == L'\0' || wcspbrk(wide, L"\\:") != NULL) {
    free(wide);
    return NULL;
  }
  for (wchar_t *start = wide;;) {
    wchar_t *end = wcschr(start, L'/');
    wchar_t kept = end != NULL ? *end : L'\0';
    if (end != NULL) *end = L'\0';
    bool dots = wcscmp(start, L".") == 0 || wcscmp(start, L"..") == 0;
    bool refused = !dots && start[0] != L'\0' && win32_name_hazard(start) != NULL;
    if (end != NULL) *end = kept == L'/' ? L'\\' : kept;
    if (refused) {
      free(wide);
      return NULL;
    }
    if (end == NULL) break;
    start = end + 1;
  }
  return wide;
}

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

archiver_os_status archiver_os_make_symlink(archiver_os_folder *folder, const char *name,
                                            const char *target) {
  wchar_t *path = member_path(folder, name);
  if (path == NULL)
    return GetLastError() == ERROR_INVALID_NAME ? fail(ERROR_FILE_EXISTS) : last_status();
  wchar_t *wide_target = link_target(target);
  if (wide_target == NULL) {
    free(path);
    return fail(ERROR_FILE_EXISTS);
  }
  /* A link to a folder is made as one, so that it can be followed as Windows expects. */
  DWORD flags = 0;
  wchar_t *resolved = join(folder->path, wide_target);
  if (resolved != NULL) {
    DWORD attributes = GetFileAttributesW(resolved);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    free(resolved);
  }
  BOOL made =
      CreateSymbolicLinkW(path, wide_target, flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (!made && GetLastError() == ERROR_INVALID_PARAMETER) {
    made = CreateSymbolicLinkW(path, wide_target, flags);
  }
  DWORD error = GetLastError();
  if (made) {
    /* Some versions answer success and make nothing: only a link that stands counts. */
    HANDLE link = open_entry(path, FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    BY_HANDLE_FILE_INFORMATION info;
    made = link != INVALID_HANDLE_VALUE && GetFileInformationByHandle(link, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (link != INVALID_HANDLE_VALUE) CloseHandle(link);
    error = ERROR_NOT_SUPPORTED;
  }
  free(path);
  free(wide_target);
  return made ? ARCHIVER_OS_OK : fail(error);
}

archiver_os_status archiver_os_make_hard_link(archiver_os_folder *target_folder,
                                              const char *target_name, archiver_os_folder *folder,
                                              const char *name) {
  wchar_t *target = member_path(target_folder, target_name);
  if (target == NULL)
    return GetLastError() == ERROR_INVALID_NAME ? fail(ERROR_FILE_NOT_FOUND) : last_status();
  wchar_t *path = member_path(folder, name);
  if (path == NULL) {
    DWORD error = GetLastError();
    free(target);
    return fail(error == ERROR_INVALID_NAME ? ERROR_FILE_EXISTS : error);
  }
  BOOL made = CreateHardLinkW(path, target, NULL);
  DWORD error = GetLastError();
  free(target);
  free(path);
  return made ? ARCHIVER_OS_OK : fail(error);
}

/* --- Files, written under a temporary name and published when complete ------------------- */

archiver_os_status archiver_os_create_partial(archiver_os_folder *folder, unsigned permissions,
                                              archiver_os_file **file) {
  (void)permissions; /* Windows files take their access from the folder */
  static volatile LONG counter;
  *file = NULL;
  wchar_t *folder_path = _wcsdup(folder->path);
  if (folder_path == NULL) return fail(ERROR_NOT_ENOUGH_MEMORY);
  for (int attempt = 0; attempt < 100; attempt++) {
    wchar_t name[64];
    _snwprintf(name, sizeof name / sizeof name[0], L".arclib-%lu-%lu-%ld.partial",
               (unsigned long)GetCurrentProcessId(), (unsigned long)GetCurrentThreadId(),
               (long)InterlockedIncrement(&counter));
    name[sizeof name / sizeof name[0] - 1] = L'\0';
    wchar_t *path = join(folder_path, name);
    if (path == NULL) break;
    HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ, NULL, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    free(path);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      DWORD error = GetLastError();
      free(folder_path);
      return fail(error);
    }
    *file = malloc(sizeof **file);
    if (*file == NULL) {
      FILE_DISPOSITION_INFO disposition = {TRUE};
      SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
      CloseHandle(handle);
      break;
    }
    (*file)->handle = handle;
    (*file)->folder_path = folder_path;
    return ARCHIVER_OS_OK;
  }
  free(folder_path);
  return fail(ERROR_NOT_ENOUGH_MEMORY);
}

archiver_os_status archiver_os_write(archiver_os_file *file, const void *data, size_t size,
                                     int64_t offset) {
  const char *bytes = data;
  while (size > 0) {
    DWORD chunk = size > (1u << 30) ? (1u << 30) : (DWORD)size, written = 0;
    OVERLAPPED at = {0};
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)((uint64_t)offset >> 32);
    if (!WriteFile(file->handle, bytes, chunk, &written, &at)) return last_status();
    if (written == 0) return fail(ERROR_WRITE_FAULT);
    bytes += written;
    size -= written;
    offset += written;
  }
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_set_size(archiver_os_file *file, int64_t size) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = size;
  return SetFileInformationByHandle(file->handle, FileEndOfFileInfo, &end, sizeof end)
             ? ARCHIVER_OS_OK
             : last_status();
}

archiver_os_status archiver_os_set_file_times(archiver_os_file *file,
                                              const archiver_os_times *times) {
  FILETIME access = filetime_of(times->access), modification = filetime_of(times->modification);
  return SetFileTime(file->handle, NULL, &access, &modification) ? ARCHIVER_OS_OK : last_status();
}

archiver_os_status archiver_os_file_id(archiver_os_file *file, archiver_os_id *id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file->handle, &info)) return last_status();
  id_of(&info, id);
  return ARCHIVER_OS_OK;
}

/* Writes the zone stream of the file at `path`. CREATE_NEW: a new file has no stream yet,
 * while a file of the stream's name planted beside it under Wine may be a link. */
static bool write_zone(const wchar_t *path, const archiver_os_marks *marks) {
  wchar_t *stream = zone_stream_of(path);
  if (stream == NULL) return false;
  HANDLE handle = CreateFileW(stream, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  free(stream);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool done = WriteFile(handle, marks->zone, (DWORD)marks->zone_size, &written, NULL) &&
              written == marks->zone_size;
  return CloseHandle(handle) && done;
}

static archiver_os_status publish(archiver_os_file *file, const char *name, BOOL replace,
                                  archiver_os_marks *marks) {
  archiver_os_folder folder = {file->handle, file->folder_path};
  wchar_t *path = member_path(&folder, name);
  if (path == NULL)
    return GetLastError() == ERROR_INVALID_NAME ? fail(ERROR_FILE_EXISTS) : last_status();
  /* The open file itself is renamed; Windows never replaces a folder by it. */
  size_t bytes = wcslen(path) * sizeof *path;
  FILE_RENAME_INFO *rename = calloc(1, sizeof *rename + bytes);
  if (rename == NULL) {
    free(path);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  rename->ReplaceIfExists = replace;
  rename->RootDirectory = NULL;
  rename->FileNameLength = (DWORD)bytes;
  memcpy(rename->FileName, path, bytes + sizeof *path);
  BOOL done =
      SetFileInformationByHandle(file->handle, FileRenameInfo, rename, sizeof *rename + bytes);
  DWORD error = GetLastError();
  free(rename);
  if (!done) {
    free(path);
    /* A folder under the name answers "access denied". */
    return fail(error == ERROR_ACCESS_DENIED ? ERROR_FILE_EXISTS : error);
  }
  /* The marks come after the rename, while the handle (shared for reading only) keeps the file
   * from being replaced: NTFS moves a file's streams with it, but Wine keeps a stream as a file
   * of its own name beside it, which a rename would leave behind. */
  if (marks != NULL) {
    /* Writing a stream may count as writing the file: its times are put back with the
     * attributes. */
    FILE_BASIC_INFO basic;
    bool known = GetFileInformationByHandleEx(file->handle, FileBasicInfo, &basic, sizeof basic);
    if (marks->zone != NULL && !write_zone(path, marks)) marks->missed = true;
    if (known) {
      basic.ChangeTime.QuadPart = 0; /* left as it is */
      if (marks->attributes != 0) {
        basic.FileAttributes =
            (basic.FileAttributes & ~FILE_ATTRIBUTE_NORMAL) | attributes_of(marks->attributes);
      }
      if (!SetFileInformationByHandle(file->handle, FileBasicInfo, &basic, sizeof basic)) {
        known = false;
      }
    }
    if (!known && (marks->zone != NULL || marks->attributes != 0)) marks->missed = true;
  }
  free(path);
  CloseHandle(file->handle);
  free(file->folder_path);
  free(file);
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_publish(archiver_os_file *file, const char *name,
                                       archiver_os_marks *marks) {
  return publish(file, name, FALSE, marks);
}

archiver_os_status archiver_os_publish_over(archiver_os_file *file, const char *name,
                                            archiver_os_marks *marks) {
  return publish(file, name, TRUE, marks);
}

void archiver_os_discard(archiver_os_file *file) {
  if (file == NULL) return;
  FILE_DISPOSITION_INFO disposition = {TRUE};
  SetFileInformationByHandle(file->handle, FileDispositionInfo, &disposition, sizeof disposition);
  CloseHandle(file->handle);
  free(file->folder_path);
  free(file);
}

/* --- Windows marks and names ------------------------------------------------------------- */

archiver_os_status archiver_os_read_zone(const char *path, char **zone, size_t *size) {
  *zone = NULL;
  *size = 0;
  wchar_t *wide = caller_path(path);
  if (wide == NULL) return last_status();
  wchar_t *stream = zone_stream_of(wide);
  free(wide);
  if (stream == NULL) return last_status();
  HANDLE handle = CreateFileW(stream, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
  free(stream);
  if (handle == INVALID_HANDLE_VALUE) return last_status();
  char *text = malloc(ARCHIVER_OS_ZONE_LIMIT);
  DWORD count = 0;
  BOOL read = text != NULL && ReadFile(handle, text, ARCHIVER_OS_ZONE_LIMIT, &count, NULL);
  DWORD error = text == NULL ? ERROR_NOT_ENOUGH_MEMORY : GetLastError();
  CloseHandle(handle);
  if (!read || count == 0) {
    free(text);
    return fail(read ? ERROR_FILE_NOT_FOUND : error);
  }
  *zone = text;
  *size = count;
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_set_attributes(archiver_os_folder *folder, const char *name,
                                              unsigned attributes) {
  wchar_t *path = member_path(folder, name);
  if (path == NULL)
    return GetLastError() == ERROR_INVALID_NAME ? fail(ERROR_FILE_NOT_FOUND) : last_status();
  HANDLE handle = open_entry(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  free(path);
  if (handle == INVALID_HANDLE_VALUE) return last_status();
  BOOL done = change_attributes(handle, attributes_of(attributes), 0);
  DWORD error = GetLastError();
  CloseHandle(handle);
  return done ? ARCHIVER_OS_OK : fail(error);
}

bool archiver_os_same_spelling(archiver_os_folder *folder, const char *name) {
  wchar_t *wide = win32_widen(name, WIN32_CODE_PAGE_UTF8);
  wchar_t *path = member_path(folder, name);
  WIN32_FIND_DATAW found;
  HANDLE search = path != NULL ? FindFirstFileW(path, &found) : INVALID_HANDLE_VALUE;
  /* The name as the folder lists it; a short name's match lists the long one. */
  bool same = search != INVALID_HANDLE_VALUE && wide != NULL && wcscmp(found.cFileName, wide) == 0;
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  free(path);
  free(wide);
  return same;
}
