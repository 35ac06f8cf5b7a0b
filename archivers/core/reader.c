/* reader.c - libarchive readers over archives opened through the OS layer, RAR volume sets
 * included, and the kind of a read failure. */
#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "core/internal.h"

enum { READ_BLOCK_SIZE = 64 * 1024, MAX_VOLUMES = 10000 };

/* One file of the archive: libarchive keeps one per volume and switches between them. */
typedef struct volume {
  char *path;
  archiver_os_input *input;
  char *buffer;
} volume;

static int volume_open(struct archive *reader, void *data) {
  volume *v = data;
  if (v->input != NULL) return ARCHIVE_OK;
  v->buffer = malloc(READ_BLOCK_SIZE);
  if (v->buffer == NULL) {
    archive_set_error(reader, ENOMEM, "out of memory");
    return ARCHIVE_FATAL;
  }
  if (archiver_os_open_input(v->path, &v->input) != ARCHIVER_OS_OK) {
    char why[128];
    archiver_os_last_error(why, sizeof why);
    archive_set_error(reader, ENOENT, "cannot open %s (%s)", v->path, why);
    return ARCHIVE_FATAL;
  }
  return ARCHIVE_OK;
}

static la_ssize_t volume_read(struct archive *reader, void *data, const void **block) {
  volume *v = data;
  *block = v->buffer;
  ptrdiff_t got = archiver_os_read_input(v->input, v->buffer, READ_BLOCK_SIZE);
  if (got < 0) {
    archive_set_error(reader, EIO, "cannot read the archive");
    return ARCHIVE_FATAL;
  }
  return (la_ssize_t)got;
}

static la_int64_t volume_seek(struct archive *reader, void *data, la_int64_t offset, int whence) {
  volume *v = data;
  int64_t position = archiver_os_seek_input(v->input, offset, whence);
  if (position < 0) {
    archive_set_error(reader, EIO, "cannot seek in the archive");
    return ARCHIVE_FATAL;
  }
  return position;
}

static la_int64_t volume_skip(struct archive *reader, void *data, la_int64_t request) {
  volume *v = data;
  (void)reader;
  int64_t here = archiver_os_seek_input(v->input, 0, 1);
  int64_t end = archiver_os_seek_input(v->input, 0, 2);
  if (here < 0 || end < 0) return 0;
  int64_t skip = request < end - here ? request : end - here;
  if (skip < 0) skip = 0;
  if (archiver_os_seek_input(v->input, here + skip, 0) < 0) return 0;
  return skip;
}

static void volume_release(volume *v) {
  archiver_os_close_input(v->input);
  v->input = NULL;
  free(v->buffer);
  v->buffer = NULL;
}

static int volume_close(struct archive *reader, void *data) {
  volume *v = data;
  (void)reader;
  volume_release(v);
  free(v->path);
  free(v);
  return ARCHIVE_OK;
}

static int volume_switch(struct archive *reader, void *from, void *to) {
  if (from != NULL) volume_release(from);
  return to == NULL ? ARCHIVE_OK : volume_open(reader, to);
}

static volume *new_volume(char *path) {
  volume *v = calloc(1, sizeof *v);
  if (v == NULL) {
    free(path);
    return NULL;
  }
  v->path = path;
  return v;
}

static char *copy_path(const char *path) {
  char *copy = malloc(strlen(path) + 1);
  if (copy != NULL) strcpy(copy, path);
  return copy;
}

/* Appends the volumes of the set that `path` starts, in order, as far as they are there. A later
 * volume given alone is read alone. libarchive owns each volume once appended. */
static int append_volumes(struct archive *reader, const char *path, bool set) {
  volume *first = new_volume(copy_path(path));
  if (first == NULL || first->path == NULL) {
    free(first);
    return ARCHIVER_INTERNAL;
  }
  if (archive_read_append_callback_data(reader, first) != ARCHIVE_OK) {
    volume_close(reader, first);
    return ARCHIVER_INTERNAL;
  }
  if (!set || !archiver_is_first_rar_volume(path)) return ARCHIVER_OK;
  char *next = archiver_next_rar_volume(path);
  for (size_t count = 1; next != NULL && count < MAX_VOLUMES; ++count) {
    if (!archiver_os_is_regular_file(next)) break;
    volume *v = new_volume(next);
    if (v == NULL) return ARCHIVER_INTERNAL;
    if (archive_read_append_callback_data(reader, v) != ARCHIVE_OK) {
      volume_close(reader, v);
      return ARCHIVER_INTERNAL;
    }
    next = archiver_next_rar_volume(v->path);
  }
  free(next);
  return ARCHIVER_OK;
}

/* libarchive tells no kind of failure beyond errno, so an unsupported method or an encrypted
 * member is told by its message; anything else is `otherwise`. */
static int classify_by_message(struct archive *reader, int otherwise) {
  const char *text = archive_error_string(reader);
  if (text != NULL) {
    if (strstr(text, "ncrypt") || strstr(text, "assphrase")) return ARCHIVER_ENCRYPTED;
    if (strstr(text, "nsupported")) return ARCHIVER_UNSUPPORTED;
  }
  return otherwise;
}

int archiver_classify_read_error(struct archive *reader, struct archive_entry *entry) {
  if (entry != NULL && archive_entry_is_encrypted(entry)) return ARCHIVER_ENCRYPTED;
  int code = classify_by_message(reader, ARCHIVER_CANNOT_READ);
  if (code == ARCHIVER_CANNOT_READ && archive_read_has_encrypted_entries(reader) > 0) {
    return ARCHIVER_ENCRYPTED;
  }
  return code;
}

/* What libarchive sets for "not this format" (its ARCHIVE_ERRNO_FILE_FORMAT, kept private). */
#ifdef EFTYPE
#define FILE_FORMAT_ERRNO EFTYPE
#else
#define FILE_FORMAT_ERRNO EILSEQ
#endif

/* Whether the file at `path` starts with the gzip signature. */
static bool starts_as_gzip(const char *path) {
  archiver_os_input *input;
  if (archiver_os_open_input(path, &input) != ARCHIVER_OS_OK) return false;
  unsigned char head[2] = {0, 0};
  size_t got = 0;
  for (ptrdiff_t n = 1; got < sizeof head && n > 0; got += (size_t)n) {
    n = archiver_os_read_input(input, head + got, sizeof head - got);
    if (n <= 0) break;
  }
  archiver_os_close_input(input);
  return got == sizeof head && head[0] == 0x1F && head[1] == 0x8B;
}

int archiver_open_reader(const archiver_format *format, const char *path, bool bare,
                         struct archive **opened) {
  *opened = NULL;
  const bool gzip = (bare || format->gzip_layer) && starts_as_gzip(path);
  /* The raw reader takes any bytes at all: only a real gzip stream counts as a bare one. */
  if (bare && !gzip) return ARCHIVER_UNSUPPORTED;
  struct archive *reader = archive_read_new();
  if (reader == NULL) return ARCHIVER_INTERNAL;
  if (bare) {
    archive_read_support_format_raw(reader);
  } else if (format->setup(reader) < ARCHIVE_WARN) {
    archive_read_free(reader);
    return ARCHIVER_INTERNAL;
  }
  if (gzip && archive_read_append_filter(reader, ARCHIVE_FILTER_GZIP) < ARCHIVE_WARN) {
    archive_read_free(reader);
    return ARCHIVER_INTERNAL;
  }
  int status = append_volumes(reader, path, format->volume_sets && !bare);
  if (status != ARCHIVER_OK) {
    archive_read_free(reader);
    return status;
  }
  archive_read_set_open_callback(reader, volume_open);
  archive_read_set_read_callback(reader, volume_read);
  archive_read_set_skip_callback(reader, volume_skip);
  archive_read_set_seek_callback(reader, volume_seek);
  archive_read_set_close_callback(reader, volume_close);
  archive_read_set_switch_callback(reader, volume_switch);
  if (archive_read_open1(reader) != ARCHIVE_OK) {
    status = classify_by_message(reader, archive_errno(reader) == FILE_FORMAT_ERRNO
                                             ? ARCHIVER_UNSUPPORTED
                                             : ARCHIVER_CANNOT_READ);
    archive_read_free(reader);
    return status;
  }
  /* The raw reader takes any bytes at all: only a real gzip stream counts as a bare one. */
  if (bare &&
      (archive_filter_count(reader) < 2 || archive_filter_code(reader, 0) != ARCHIVE_FILTER_GZIP)) {
    archive_read_free(reader);
    return ARCHIVER_UNSUPPORTED;
  }
  *opened = reader;
  return ARCHIVER_OK;
}
