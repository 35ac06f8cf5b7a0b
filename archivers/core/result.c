/* result.c - what one call reports: the failure kept as its result, the checks made once the
 * reader has given its last member (the end mark of every file of the set), and the notes
 * added to the message. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/archive_end.h"
#include "core/extraction.h"

/* The first failure is reported, except that damage to the archive outranks what went before
 * it: it is usually the cause. */
void archiver_fail(extraction *e, int code, const char *name, const char *format, ...) {
  bool first_read = code == ARCHIVER_CANNOT_READ && !e->read_failed;
  bool applies =
      e->result == ARCHIVER_OK || (code == ARCHIVER_CANNOT_READ && e->result == ARCHIVER_SKIPPED);
  if (!applies && !first_read) return;
  char text[MESSAGE_SIZE];
  va_list args;
  va_start(args, format);
  int used = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (name != NULL && name[0] != '\0' && used >= 0 && (size_t)used < sizeof text) {
    snprintf(text + used, sizeof text - (size_t)used, ": %s", name);
  }
  /* What a merge of several extractions' failures needs (see parallel.c). */
  if (first_read) {
    e->read_failed = true;
    e->read_failed_at = e->member;
    memcpy(e->read_message, text, sizeof text);
  }
  if (!applies) return;
  if (e->result == ARCHIVER_OK) {
    e->failed_at = e->member;
    e->first_result = code;
  }
  e->result = code;
  memcpy(e->message, text, sizeof text);
}

void archiver_fail_os(extraction *e, int code, const char *name, const char *what) {
  char why[128];
  archiver_os_last_error(why, sizeof why);
  archiver_fail(e, code, name, "%s (%s)", what, why);
}

void archiver_fail_header(extraction *e, int code) {
  archiver_fail(e, code, NULL, "%s", e->format->source->message(e->source));
}

void archiver_stop(extraction *e) {
  if (!e->stop) e->stopped_at = e->member;
  e->stop = true;
}

/* --- After the reader's end ------------------------------------------------------------- */

static ptrdiff_t read_at(void *context, int64_t offset, void *buffer, size_t size) {
  archiver_os_input *input = context;
  if (archiver_os_seek_input(input, offset, 0) != offset) return -1;
  size_t done = 0;
  while (done < size) {
    ptrdiff_t got = archiver_os_read_input(input, (char *)buffer + done, size - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += (size_t)got;
  }
  return (ptrdiff_t)done;
}

static archive_end_verdict check_file(archive_end_check check, const char *path, int64_t consumed) {
  archiver_os_input *input;
  if (archiver_os_open_input(path, &input) != ARCHIVER_OS_OK) return ARCHIVE_END_READ_FAILED;
  archive_end_input end = {read_at, input, archiver_os_seek_input(input, 0, 2), consumed};
  archive_end_verdict verdict = end.size < 0 ? ARCHIVE_END_READ_FAILED : check(&end);
  archiver_os_close_input(input);
  return verdict;
}

static bool is_bad(archive_end_verdict verdict) {
  return verdict == ARCHIVE_END_READ_FAILED || verdict == ARCHIVE_END_CUT_SHORT;
}

/* The end check of a set's further files, one at a time (the row's set_files), until one
 * fails it. */
typedef struct set_check {
  archive_end_check check;
  archive_end_verdict verdict;
} set_check;

static bool check_set_file(void *context, char *path) {
  set_check *set = context;
  set->verdict = check_file(set->check, path, 0);
  free(path);
  return !is_bad(set->verdict);
}

/* The format's end mark, for readers that take a cut archive for a whole one; in a set (the
 * volumes after a first RAR volume), every file's. */
static void check_end_mark(extraction *e) {
  if (e->format->end_check == NULL) return;
  set_check set = {e->format->end_check, ARCHIVE_END_COMPLETE};
  set.verdict = check_file(set.check, e->archive_path, e->format->source->consumed(e->source));
  if (!is_bad(set.verdict) && e->format->set_files != NULL) {
    e->format->set_files(e->archive_path, check_set_file, &set);
  }
  if (set.verdict == ARCHIVE_END_CUT_SHORT) {
    archiver_fail(e, ARCHIVER_CANNOT_READ, NULL, "the archive is cut short: its end is missing");
  } else if (set.verdict == ARCHIVE_END_READ_FAILED) {
    archiver_fail(e, ARCHIVER_CANNOT_READ, NULL, "cannot read the archive");
  }
}

void archiver_check_end(extraction *e) {
  int status = e->format->source->finish(e->source);
  if (status != ARCHIVER_OK) archiver_fail_header(e, status);
  if (e->members == 0 && e->format->empty == ARCHIVER_EMPTY_NEVER) {
    archiver_fail(e, ARCHIVER_CANNOT_READ, NULL,
                  "no member found: a later volume of a set given alone, or a damaged archive");
  }
  check_end_mark(e);
}

/* --- Notes ------------------------------------------------------------------------------- */

/* Adds `note` to the message, after the failure it may hold. */
static void append_note(extraction *e, const char *note) {
  size_t used = strlen(e->message);
  if (used == 0) {
    snprintf(e->message, sizeof e->message, "%s", note);
  } else if (used + 2 < sizeof e->message) {
    snprintf(e->message + used, sizeof e->message - used, "; %s", note);
  }
}

void archiver_add_notes(extraction *e) {
  if (e->escaped != 0) {
    char note[256];
    snprintf(note, sizeof note,
             "%lu name(s) valid in no charset written escaped (bytes as %%XX), first: %s",
             e->escaped, e->first_escaped);
    append_note(e, note);
  }
  /* The Win32 libraries, the only ones with marks, extract on one thread: this path's note is
   * the only one. */
  if (e->unmarked != 0) {
    char note[160];
    snprintf(note, sizeof note,
             "%lu file(s) or folder(s) written without the archive's zone or their attributes "
             "(the file system keeps no streams or attributes)",
             e->unmarked);
    append_note(e, note);
  }
}
