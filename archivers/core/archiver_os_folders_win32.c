/* archiver_os_folders_win32.c - the folder walk on Windows. A folder is held open without
 * delete sharing: while the core works in it, it can be neither renamed nor replaced. Each
 * folder opened below another is checked against its parent's final path plus its own name: a
 * reparse point (a junction or a symbolic link) or a short-name alias on the way does not
 * resolve to that path and is refused. */
#include <stdlib.h>
#include <string.h>

#include "archiver_os_win32.h"

archiver_os_status win32_open_folder_at(const wchar_t *path, bool follow,
                                        archiver_os_folder **folder) {
  *folder = NULL;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, flags, NULL);
  if (handle == INVALID_HANDLE_VALUE) return win32_last_status();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    return win32_close_failed(handle);
  }
  if (win32_kind_of(handle, &info) != ARCHIVER_OS_KIND_FOLDER) {
    CloseHandle(handle);
    return win32_fail(ERROR_DIRECTORY);
  }
  wchar_t *resolved = win32_final_path(handle);
  if (resolved == NULL) {
    return win32_close_failed(handle);
  }
  *folder = malloc(sizeof **folder);
  if (*folder == NULL) {
    free(resolved);
    CloseHandle(handle);
    return win32_fail(ERROR_NOT_ENOUGH_MEMORY);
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
  archiver_os_status status = win32_open_folder_at(path, true, &parent);
  last[at_root] = kept;
  if (status != ARCHIVER_OS_OK) return false;
  wchar_t *expected = win32_join(parent->path, found.cFileName);
  archiver_os_close_folder(parent);
  bool same =
      expected != NULL && CompareStringOrdinal(expected, -1, folder->path, -1, TRUE) == CSTR_EQUAL;
  free(expected);
  return same;
}

archiver_os_status archiver_os_open_destination(const char *path, archiver_os_folder **folder) {
  *folder = NULL;
  wchar_t *wide = win32_caller_path(path);
  if (wide == NULL) return win32_last_status();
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
  archiver_os_status status = win32_open_folder_at(wide, false, folder);
  if (status == ARCHIVER_OS_OK && !is_entry_of_parent(wide, skip, *folder)) {
    archiver_os_close_folder(*folder);
    *folder = NULL;
    status = win32_fail(ERROR_DIRECTORY);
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
    return win32_fail(error);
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
  wchar_t *path = win32_member_path(parent, name, ERROR_DIRECTORY);
  if (path == NULL) return win32_last_status();
  if (create) {
    if (CreateDirectoryW(path, NULL)) {
      if (created != NULL) *created = true;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      DWORD error = GetLastError();
      free(path);
      return win32_fail(error);
    }
  }
  archiver_os_status status = win32_open_folder_at(path, false, folder);
  if (status == ARCHIVER_OS_OK &&
      CompareStringOrdinal(path, -1, (*folder)->path, -1, TRUE) != CSTR_EQUAL) {
    /* Something on the way resolves elsewhere: a reparse point, or a short-name alias. */
    archiver_os_close_folder(*folder);
    *folder = NULL;
    status = win32_fail(ERROR_DIRECTORY);
  }
  free(path);
  return status;
}

archiver_os_status archiver_os_open_parent(archiver_os_folder *folder,
                                           archiver_os_folder **parent) {
  *parent = NULL;
  wchar_t *path = _wcsdup(folder->path);
  if (path == NULL) return win32_fail(ERROR_NOT_ENOUGH_MEMORY);
  wchar_t *last = wcsrchr(path, L'\\');
  if (last != NULL && last > path && last[-1] != L':') {
    *last = L'\0';
  } else if (last != NULL) {
    last[1] = L'\0'; /* the root is its own parent */
  }
  archiver_os_status status = win32_open_folder_at(path, false, parent);
  free(path);
  return status;
}

archiver_os_status archiver_os_folder_id(archiver_os_folder *folder, archiver_os_id *id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder->handle, &info)) return win32_last_status();
  win32_id_of(&info, id);
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_free_space(archiver_os_folder *folder, uint64_t *bytes) {
  wchar_t *path = win32_join(folder->path, L"");
  if (path == NULL) return win32_fail(ERROR_NOT_ENOUGH_MEMORY);
  ULARGE_INTEGER available;
  BOOL done = GetDiskFreeSpaceExW(path, &available, NULL, NULL);
  free(path);
  if (!done) return win32_last_status();
  *bytes = available.QuadPart;
  return ARCHIVER_OS_OK;
}

void archiver_os_close_folder(archiver_os_folder *folder) {
  if (folder == NULL) return;
  CloseHandle(folder->handle);
  free(folder->path);
  free(folder);
}
