/* The Win32 front end: the core runs in the caller's process (Windows has no confinement to
 * offer that the DLL's callers would accept), over archiver_os_win32.c.
 *
 * arclib passes the paths of a request in Shift-JIS, the code page of its command lines; they
 * are converted to the core's UTF-8 with code page 932 explicitly, never the system's ANSI
 * code page, so that the same request means the same files on every system. */
#include <stdlib.h>

#include "core/archiver.h"
#include "core/archiver_os_win32_names.h"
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

/* The caller's options record behind the core's watch: names and bytes as the core has them,
 * on the calling thread. */
static void watched_member(void *context, const char *name) {
  ArcExtractOptions *options = context;
  if (options->member != NULL) options->member(options->context, name);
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
  const ArcMemberInfo info = {member->name,     member->size,     member->packed_size,
                              member->modified, member->has_time, member->method,
                              member->kind,     member->encrypted};
  options->listed(options->context, &info);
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
  const int writes = options == NULL || options->mode == ARC_MODE_EXTRACT;
  if (format == NULL || archive == NULL || destination == NULL) return ARCHIVER_INTERNAL;
  char *archive_utf8, *destination_utf8;
  int result = converted(archive, writes ? destination : NULL, &archive_utf8, &destination_utf8);
  if (result == ARCHIVER_OK) {
    const archiver_watch watch = {options, watched_member, watched_bytes,
                                  options != NULL ? options->cancel : NULL, 1};
    archiver_request request = {0};
    if (options != NULL) {
      request.mode = (archiver_mode)options->mode;
      request.existing = (archiver_existing)options->existing;
      if (options->password != NULL)
        request.password = (archiver_password){options, asked_password};
      if (options->listed != NULL) {
        request.context = options;
        request.listed = listed_member;
      }
      request.watch = &watch;
    }
    result = archiver_run(format, archive_utf8, destination_utf8, message, message_size, &request);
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
