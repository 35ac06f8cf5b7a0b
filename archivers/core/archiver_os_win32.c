/* archiver_os_win32.c - the archivers' OS interface on Windows, through the wide-character
 * API only (UTF-16 names made from the core's UTF-8): its errors, the helpers on handles,
 * reading archives and the names' charsets. The rest is one file a concern: paths
 * (archiver_os_paths_win32.c), the folder walk (archiver_os_folders_win32.c), entries and files
 * (archiver_os_files_win32.c), links (archiver_os_links_win32.c), zones and attributes
 * (archiver_os_marks_win32.c). Names Windows cannot keep as written
 * (archiver_os_names_win32.c) are refused like a name that is taken: as a folder, something
 * else stands there; as a file, the name exists. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "archiver_os_win32.h"

struct archiver_os_input {
  HANDLE handle;
};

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

archiver_os_status win32_last_status(void) { return status_of(GetLastError()); }

/* Sets the thread's last error along with the status, so that archiver_os_last_error() describes
   the failure that was returned and not some earlier one. */
archiver_os_status win32_fail(DWORD error) {
  SetLastError(error);
  return status_of(error);
}

archiver_os_status win32_close_failed(HANDLE handle) {
  /* Read before CloseHandle(), which may change it: the caller should learn why its own step
     failed. */
  const DWORD error = GetLastError();
  CloseHandle(handle);
  return win32_fail(error);
}

void archiver_os_last_error(char *text, size_t size) {
  if (text == NULL || size == 0) return;
  DWORD error = GetLastError();
  char buffer[256];
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error,
                     MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, sizeof buffer, NULL);
  /* System messages end in a period and a line break; these are cut so that the text can stand
     inside a longer message. */
  while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' ||
                        buffer[length - 1] == '.' || buffer[length - 1] == ' ')) {
    length--;
  }
  /* Reached when the system has no English text for the code or the text does not fit `buffer`:
     the number is given instead. */
  if (length == 0)
    length = (DWORD)snprintf(buffer, sizeof buffer, "Windows error %lu", (unsigned long)error);
  /* Keeps room for the terminator: with `size` 10, a text of 30 characters is cut to 9. */
  if (length >= size) length = (DWORD)(size - 1);
  memcpy(text, buffer, length);
  text[length] = '\0';
}

/* --- Handles ----------------------------------------------------------------------------- */

HANDLE win32_open_entry(const wchar_t *path, DWORD access, DWORD sharing) {
  /* Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all.
     FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not its target, which win32_kind_of()
     needs in order to see it as a link. */
  return CreateFileW(path, access, sharing, NULL, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

archiver_os_kind win32_kind_of(HANDLE handle, const BY_HANDLE_FILE_INFORMATION *info) {
  /* Has to be tested first: a junction or a link to a folder carries the directory attribute too
     and would pass for a real folder. Every reparse point counts as a link here, whatever its tag. */
  if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ARCHIVER_OS_KIND_LINK;
  if (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ARCHIVER_OS_KIND_FOLDER;
  if (GetFileType(handle) != FILE_TYPE_DISK) return ARCHIVER_OS_KIND_OTHER;
  return ARCHIVER_OS_KIND_FILE;
}

void win32_id_of(const BY_HANDLE_FILE_INFORMATION *info, archiver_os_id *id) {
  id->volume = info->dwVolumeSerialNumber;
  /* The cast comes before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low
     2 give 0x100000002. */
  id->index = ((uint64_t)info->nFileIndexHigh << 32) | info->nFileIndexLow;
}

FILETIME win32_filetime_of(archiver_os_time time) {
  /* One second and 500 nanoseconds after 1970 give 10000000 + 5 ticks on top of the epoch's
     offset; what is finer than 100 nanoseconds is dropped. */
  int64_t ticks = time.seconds * 10000000LL + time.nanoseconds / 100 + UNIX_EPOCH_AS_FILETIME;
  /* Times before 1601 become 0, since a negative count split into two unsigned halves would turn
     into a huge one. */
  if (ticks < 0) ticks = 0;
  FILETIME result = {(DWORD)ticks, (DWORD)((uint64_t)ticks >> 32)};
  return result;
}

/* --- Reading archives -------------------------------------------------------------------- */

archiver_os_status archiver_os_open_input(const char *path, archiver_os_input **input) {
  *input = NULL;
  wchar_t *wide = win32_caller_path(path);
  if (wide == NULL) return win32_last_status();
  /* Others may read and write the archive meanwhile, but without FILE_SHARE_DELETE they cannot
     delete or rename it while it is open. */
  HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  free(wide);
  if (handle == INVALID_HANDLE_VALUE) return win32_last_status();
  /* Refuses pipes, consoles and other devices, which cannot be read at chosen positions as a file
     can. */
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return win32_fail(ERROR_BAD_FILE_TYPE);
  }
  *input = malloc(sizeof **input);
  if (*input == NULL) {
    CloseHandle(handle);
    return win32_fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  (*input)->handle = handle;
  return ARCHIVER_OS_OK;
}

ptrdiff_t archiver_os_read_input(archiver_os_input *input, void *buffer, size_t size) {
  DWORD count = 0;
  /* ReadFile() takes a 32-bit count: a request of exactly 4 GiB would be cast to 0 and look like
     the end of the file. Larger requests are therefore answered with at most 1 GiB, and the caller
     must go on from the returned count. */
  if (size > (1u << 30)) size = 1u << 30;
  if (!ReadFile(input->handle, buffer, (DWORD)size, &count, NULL)) return -1;
  return (ptrdiff_t)count;
}

int64_t archiver_os_seek_input(archiver_os_input *input, int64_t offset, int whence) {
  /* Indexed by `whence` in the same order as in the POSIX layer: start, current position, end. */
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
  wchar_t *wide = win32_caller_path(path);
  if (wide == NULL) return false;
  /* Asks for the attributes only and shares everything, so a file that others are using can still
     be examined. A link is opened as itself and therefore gives false. */
  HANDLE handle = CreateFileW(
      wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  free(wide);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool regular = GetFileInformationByHandle(handle, &info) &&
                 win32_kind_of(handle, &info) == ARCHIVER_OS_KIND_FILE;
  CloseHandle(handle);
  return regular;
}

/* libarchive's Windows port converts member names through the Windows code-page functions
 * into UTF-16 and UTF-8 itself; no locale is involved. */
archiver_os_names *archiver_os_begin_utf8_names(void) { return NULL; }
/* archiver_os_begin_utf8_names() changes nothing here and returns NULL, so there is nothing to put
   back. */
void archiver_os_end_utf8_names(archiver_os_names *names) { (void)names; }

/* Windows converts with code page 932 itself, named explicitly: nothing to open. */
struct archiver_os_cp932 {
  /* Standard C has no empty structs, so one member has to be there. */
  int unused;
};

archiver_os_cp932 *archiver_os_open_cp932(void) {
  /* One static object serves all callers: it holds no state, and its address is not NULL, the
     value that means failure in the POSIX layer. */
  static archiver_os_cp932 windows;
  return &windows;
}

bool archiver_os_cp932_to_utf8(archiver_os_cp932 *converter, const char *text, size_t length,
                               char *out, size_t size) {
  (void)converter;
  /* Empty text is handled apart because MultiByteToWideChar() fails on a length of 0; it gives an
     empty string. The upper bounds keep the casts to int below from overflowing. */
  if (length == 0 || length > INT_MAX / 2 || size == 0 || size > INT_MAX) {
    if (length == 0 && size > 0) out[0] = '\0';
    return length == 0 && size > 0;
  }
  /* The first call only measures, the second fills a buffer of that size. MB_ERR_INVALID_CHARS
     makes bytes that are not valid in the code page fail here, where they would otherwise be
     replaced without notice. */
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

/* The converter is the static object from archiver_os_open_cp932() and must not be freed. */
void archiver_os_close_cp932(archiver_os_cp932 *converter) { (void)converter; }
