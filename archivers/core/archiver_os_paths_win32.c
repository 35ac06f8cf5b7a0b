/* archiver_os_paths_win32.c - paths on Windows: every one absolute and in "\\?\" form, so
 * that no name is reinterpreted and no length limit applies, and the final path of a handle
 * taken at the size the file system asks for. */
#include <stdlib.h>
#include <string.h>

#include "archiver_os_win32.h"

wchar_t *win32_join(const wchar_t *folder, const wchar_t *name) {
  size_t folder_length = wcslen(folder), name_length = wcslen(name);
  bool separator = folder_length > 0 && folder[folder_length - 1] != L'\\';
  wchar_t *path = malloc((folder_length + separator + name_length + 1) * sizeof *path);
  if (path == NULL) return NULL;
  memcpy(path, folder, folder_length * sizeof *path);
  if (separator) path[folder_length] = L'\\';
  memcpy(path + folder_length + separator, name, (name_length + 1) * sizeof *path);
  return path;
}

wchar_t *win32_member_path(const archiver_os_folder *folder, const char *name, DWORD refused) {
  wchar_t *wide = win32_widen(name, WIN32_CODE_PAGE_UTF8);
  if (wide == NULL || win32_name_hazard(wide) != NULL) {
    free(wide);
    SetLastError(refused);
    return NULL;
  }
  wchar_t *path = win32_join(folder->path, wide);
  free(wide);
  if (path == NULL) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return path;
}

HANDLE win32_open_member(const archiver_os_folder *folder, const char *name, DWORD access,
                         DWORD refused) {
  wchar_t *path = win32_member_path(folder, name, refused);
  if (path == NULL) return INVALID_HANDLE_VALUE;
  HANDLE handle =
      win32_open_entry(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  DWORD error = GetLastError();
  free(path);
  SetLastError(error);
  return handle;
}

wchar_t *win32_caller_path(const char *utf8) {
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

/* The size asked for is taken as given, and again when the path grew in between. (Wine refuses
 * paths past about 260 characters here whatever the size.) */
wchar_t *win32_final_path(HANDLE handle) {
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
