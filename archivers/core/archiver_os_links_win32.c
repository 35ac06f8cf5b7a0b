/* archiver_os_links_win32.c - symbolic and hard links on Windows: a target taken only when
 * Windows reads it as the core checked it, and a symbolic link counted only when it stands. */
#include <stdlib.h>
#include <string.h>

#include "archiver_os_win32.h"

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
  wchar_t *path = win32_member_path(folder, name, ERROR_FILE_EXISTS);
  if (path == NULL) return win32_last_status();
  wchar_t *wide_target = link_target(target);
  if (wide_target == NULL) {
    free(path);
    return win32_fail(ERROR_FILE_EXISTS);
  }
  /* A link to a folder is made as one, so that it can be followed as Windows expects. */
  DWORD flags = 0;
  wchar_t *resolved = win32_join(folder->path, wide_target);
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
    HANDLE link = win32_open_entry(path, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    BY_HANDLE_FILE_INFORMATION info;
    made = link != INVALID_HANDLE_VALUE && GetFileInformationByHandle(link, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (link != INVALID_HANDLE_VALUE) CloseHandle(link);
    error = ERROR_NOT_SUPPORTED;
  }
  free(path);
  free(wide_target);
  return made ? ARCHIVER_OS_OK : win32_fail(error);
}

archiver_os_status archiver_os_make_hard_link(archiver_os_folder *target_folder,
                                              const char *target_name, archiver_os_folder *folder,
                                              const char *name) {
  wchar_t *target = win32_member_path(target_folder, target_name, ERROR_FILE_NOT_FOUND);
  if (target == NULL) return win32_last_status();
  wchar_t *path = win32_member_path(folder, name, ERROR_FILE_EXISTS);
  if (path == NULL) {
    DWORD error = GetLastError();
    free(target);
    return win32_fail(error);
  }
  BOOL made = CreateHardLinkW(path, target, NULL);
  DWORD error = GetLastError();
  free(target);
  free(path);
  return made ? ARCHIVER_OS_OK : win32_fail(error);
}
