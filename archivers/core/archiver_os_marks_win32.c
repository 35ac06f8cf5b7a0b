/* archiver_os_marks_win32.c - the marks of Windows files: the archive's zone (its mark of the
 * web, in the Zone.Identifier stream) and the read-only, hidden and system attributes; and
 * whether a name is spelled as the folder lists it. */
#include <stdlib.h>
#include <string.h>

#include "archiver_os_win32.h"

/* The stream Windows keeps the zone of a downloaded file in. */
static const wchar_t ZONE_STREAM[] = L":Zone.Identifier";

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

bool win32_change_attributes(HANDLE handle, DWORD add, DWORD remove) {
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

void win32_write_marks(HANDLE handle, const wchar_t *path, archiver_os_marks *marks) {
  /* Writing a stream may count as writing the file: its times are put back with the
   * attributes. */
  FILE_BASIC_INFO basic;
  bool known = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
  if (marks->zone != NULL && !write_zone(path, marks)) marks->missed = true;
  if (known) {
    basic.ChangeTime.QuadPart = 0; /* left as it is */
    if (marks->attributes != 0) {
      basic.FileAttributes =
          (basic.FileAttributes & ~FILE_ATTRIBUTE_NORMAL) | attributes_of(marks->attributes);
    }
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) known = false;
  }
  if (!known && (marks->zone != NULL || marks->attributes != 0)) marks->missed = true;
}

/* --- The OS interface's marks ------------------------------------------------------------ */

archiver_os_status archiver_os_read_zone(const char *path, char **zone, size_t *size) {
  *zone = NULL;
  *size = 0;
  wchar_t *wide = win32_caller_path(path);
  if (wide == NULL) return win32_last_status();
  wchar_t *stream = zone_stream_of(wide);
  free(wide);
  if (stream == NULL) return win32_last_status();
  HANDLE handle = CreateFileW(stream, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
  free(stream);
  if (handle == INVALID_HANDLE_VALUE) return win32_last_status();
  char *text = malloc(ARCHIVER_OS_ZONE_LIMIT);
  DWORD count = 0;
  BOOL read = text != NULL && ReadFile(handle, text, ARCHIVER_OS_ZONE_LIMIT, &count, NULL);
  DWORD error = text == NULL ? ERROR_NOT_ENOUGH_MEMORY : GetLastError();
  CloseHandle(handle);
  if (!read || count == 0) {
    free(text);
    return win32_fail(read ? ERROR_FILE_NOT_FOUND : error);
  }
  *zone = text;
  *size = count;
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_set_attributes(archiver_os_folder *folder, const char *name,
                                              unsigned attributes) {
  HANDLE handle = win32_open_member(folder, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                    ERROR_FILE_NOT_FOUND);
  if (handle == INVALID_HANDLE_VALUE) return win32_last_status();
  BOOL done = win32_change_attributes(handle, attributes_of(attributes), 0);
  DWORD error = GetLastError();
  CloseHandle(handle);
  return done ? ARCHIVER_OS_OK : win32_fail(error);
}

bool archiver_os_same_spelling(archiver_os_folder *folder, const char *name) {
  wchar_t *wide = win32_widen(name, WIN32_CODE_PAGE_UTF8);
  wchar_t *path = win32_member_path(folder, name, ERROR_INVALID_NAME);
  WIN32_FIND_DATAW found;
  HANDLE search = path != NULL ? FindFirstFileW(path, &found) : INVALID_HANDLE_VALUE;
  /* The name as the folder lists it; a short name's match lists the long one. */
  bool same = search != INVALID_HANDLE_VALUE && wide != NULL && wcscmp(found.cFileName, wide) == 0;
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  free(path);
  free(wide);
  return same;
}
