/* The Win32 front end: the core runs in the caller's process (Windows has no confinement to
 * offer that the DLL's callers would accept), over archiver_os_win32.c.
 *
 * arclib passes the paths of a request in Shift-JIS, the code page of its command lines; they
 * are converted to the core's UTF-8 with code page 932 explicitly, never the system's ANSI
 * code page, so that the same request means the same files on every system. The message
 * written into the caller's buffer is Shift-JIS as well, like every byte string there. */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "core/archiver.h"
#include "core/archiver_os_names_win32.h"
#include "frontend/frontend.h"

/* Both paths in UTF-8; a path that is no Shift-JIS text names no file. The archive's path
 * takes '/' as its separator, which Windows accepts as well: the core finds the archive's own
 * name and its further volumes after the last '/'. Converted first, the text has no 0x5C left
 * that is the second byte of a character. */
static int converted(const char *archive, const char *destination, char **archive_utf8,
                     char **destination_utf8) {
  *archive_utf8 = win32_to_utf8(archive, WIN32_CODE_PAGE_SHIFT_JIS);
  *destination_utf8 =
      destination != NULL ? win32_to_utf8(destination, WIN32_CODE_PAGE_SHIFT_JIS) : NULL;
  if (*archive_utf8 == NULL) return ARCHIVER_CANNOT_READ;
  for (char *c = *archive_utf8; *c != '\0'; c++) {
    if (*c == '\\') *c = '/';
  }
  if (destination != NULL && *destination_utf8 == NULL) return ARCHIVER_WRITE_FAILED;
  return ARCHIVER_OK;
}

enum { MESSAGE_ROOM = 1024 };

/* `utf8` as Shift-JIS in `out`, bounded by `size` and cut only between characters; a
 * character Shift-JIS lacks becomes '?'. */
static void message_in_shift_jis(const char *utf8, char *out, uint32_t size) {
  char text[MESSAGE_ROOM] = "";
  wchar_t *wide = win32_widen(utf8, WIN32_CODE_PAGE_UTF8);
  if (wide == NULL || WideCharToMultiByte(WIN32_CODE_PAGE_SHIFT_JIS, 0, wide, -1, text, sizeof text,
                                          "?", NULL) == 0) {
    text[0] = '\0';
  }
  free(wide);
  text[sizeof text - 1] = '\0';
  size_t length = 0;
  for (size_t at = 0; text[at] != '\0';) {
    const unsigned char lead = (unsigned char)text[at];
    const size_t step =
        ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) && text[at + 1] != '\0'
            ? 2
            : 1;
    if (at + step >= size) break;
    at += step;
    length = at;
  }
  memcpy(out, text, length);
  out[length] = '\0';
}

/* The caller's options record behind the core's watch: names (in Shift-JIS, as arclib's
 * paths are) and bytes as the core has them, on the calling thread. */
static void watched_member(void *context, const char *name) {
  ArcExtractOptions *options = context;
  if (options->member == NULL) return;
  char text[MESSAGE_ROOM];
  message_in_shift_jis(name, text, sizeof text);
  options->member(options->context, text);
}

static void watched_bytes(void *context, unsigned long long bytes) {
  ArcExtractOptions *options = context;
  if (options->progress != NULL) options->progress(options->context, bytes, 0);
}

static int asked_password(void *context, char *buffer, size_t size) {
  ArcExtractOptions *options = context;
  return options->password(options->context, buffer, (uint32_t)size);
}

static void listed_member(void *context, const archiver_listing *member) {
  ArcExtractOptions *options = context;
  char name[MESSAGE_ROOM];
  message_in_shift_jis(member->name, name, sizeof name);
  const ArcMemberInfo info = {
      name,           member->size, member->packed_size, member->modified, member->has_time,
      member->method, member->kind, member->encrypted};
  options->listed(options->context, &info);
}

/* The core's request from the caller's options record. */
static void request_from_options(ArcExtractOptions *options, const archiver_watch *watch,
                                 archiver_request *request) {
  if (options == NULL) return;
  request->mode = (archiver_mode)options->mode;
  request->existing = (archiver_existing)options->existing;
  if (options->password != NULL) request->password = (archiver_password){options, asked_password};
  if (options->listed != NULL) {
    request->context = options;
    request->listed = listed_member;
  }
  request->watch = watch;
}

ARCHIVERS_EXPORT int ARC_LIBCALL ArchiverReady(char *message, uint32_t message_size) {
  if (message != NULL && message_size > 0) message[0] = '\0';
  return 1;
}

int frontend_extract(const char *format_name, const char *archive, const char *destination,
                     char *message, uint32_t message_size) {
  return frontend_extract_watched(format_name, archive, destination, message, message_size, NULL);
}

int frontend_extract_watched(const char *format_name, const char *archive, const char *destination,
                             char *message, uint32_t message_size, ArcExtractOptions *options) {
  if (message != NULL && message_size > 0) message[0] = '\0';
  const archiver_format *format = archiver_format_named(format_name);
  /* Listing and testing write nothing: the destination is not even converted. */
  const int writes = options == NULL || options->mode == ARC_MODE_EXTRACT;
  if (format == NULL || archive == NULL || destination == NULL) return ARCHIVER_INTERNAL;
  char *archive_utf8, *destination_utf8;
  int result = converted(archive, writes ? destination : NULL, &archive_utf8, &destination_utf8);
  if (result == ARCHIVER_OK) {
    const archiver_watch watch = {options, watched_member, watched_bytes,
                                  options != NULL ? options->cancel : NULL, 1};
    archiver_request request = {0};
    request_from_options(options, &watch, &request);
    char utf8[MESSAGE_ROOM] = "";
    result = archiver_run(format, archive_utf8, destination_utf8, utf8, sizeof utf8, &request);
    if (message != NULL && message_size > 0) message_in_shift_jis(utf8, message, message_size);
    if (options != NULL && request.skipped > 0) {
      options->skipped = (uint32_t)request.skipped;
      options->notes |= ARC_NOTE_SKIPPED;
    }
  }
  free(archive_utf8);
  free(destination_utf8);
  return result;
}

int frontend_probe(const char *format_name, const char *archive) {
  const archiver_format *format = archiver_format_named(format_name);
  if (format == NULL || archive == NULL) return ARCHIVER_INTERNAL;
  char *archive_utf8, *unused;
  int result = converted(archive, NULL, &archive_utf8, &unused);
  if (result == ARCHIVER_OK) result = archiver_probe(format, archive_utf8);
  free(archive_utf8);
  return result;
}
