/* source_libarchive.c - the member source over libarchive: its readers over archives opened
 * through the OS layer, RAR volume sets included, tar through the core's gzip stream (a gzip
 * that holds no tar read as its one file), and the kind of a read failure. */
#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/gzip_stream.h"
#include "core/internal.h"
#include "core/member_name.h"

enum { READ_BLOCK_SIZE = 64 * 1024, MESSAGE_SIZE = 512 };

/* An open reader, and for tar what it reads through. */
typedef struct opened_reader {
  struct archive *reader;
  gzip_stream *gzip;        /* tar: the decoded stream the reader reads, else NULL */
  archiver_os_input *input; /* tar: the archive under the stream */
  int gzip_layers;          /* tar: gzip layers found, also when opening failed */
  char why[160];            /* when opening failed: libarchive's text, or "" */
} opened_reader;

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

/* A file of the archive appended to `reader`, which owns it from then on. */
typedef struct appending {
  struct archive *reader;
  int status;
} appending;

static bool append_volume(void *context, char *path) {
  appending *a = context;
  volume *v = path == NULL ? NULL : new_volume(path);
  if (v == NULL) {
    a->status = ARCHIVER_INTERNAL;
    return false;
  }
  if (archive_read_append_callback_data(a->reader, v) != ARCHIVE_OK) {
    volume_close(a->reader, v);
    a->status = ARCHIVER_INTERNAL;
    return false;
  }
  return true;
}

/* Appends the archive at `path` and the further files of its set (the row's set_files), in
 * order, as far as they are there. */
static int append_volumes(const archiver_format *format, struct archive *reader, const char *path) {
  appending a = {reader, ARCHIVER_OK};
  if (append_volume(&a, copy_path(path)) && format->set_files != NULL) {
    format->set_files(path, append_volume, &a);
  }
  return a.status;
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

static int classify_read_error(struct archive *reader, struct archive_entry *entry) {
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

static int classify_open_failure(struct archive *reader) {
  return classify_by_message(reader, archive_errno(reader) == FILE_FORMAT_ERRNO
                                         ? ARCHIVER_UNSUPPORTED
                                         : ARCHIVER_CANNOT_READ);
}

static ptrdiff_t read_input(void *input, void *buffer, size_t size) {
  return archiver_os_read_input(input, buffer, size);
}

/* Tar, plain or in gzip, read through the gzip stream, which checks every member's trailer;
 * `bare` reads the decoded stream as one file. */
static int open_tar(const archiver_format *format, const char *path, bool bare,
                    opened_reader *opened) {
  if (bare) {
    archive_read_support_format_raw(opened->reader);
  } else if (format->libarchive_setup(opened->reader) < ARCHIVE_WARN) {
    return ARCHIVER_INTERNAL;
  }
  if (archiver_os_open_input(path, &opened->input) != ARCHIVER_OS_OK) return ARCHIVER_CANNOT_READ;
  opened->gzip = gzip_stream_new(read_input, opened->input, 0);
  if (opened->gzip == NULL) return ARCHIVER_INTERNAL;
  int status = gzip_stream_open_reader(opened->gzip, opened->reader);
  opened->gzip_layers = gzip_stream_layers(opened->gzip);
  if (status != ARCHIVE_OK) {
    return gzip_stream_failure(opened->gzip) == GZIP_STREAM_NO_MEMORY
               ? ARCHIVER_INTERNAL
               : classify_open_failure(opened->reader);
  }
  return ARCHIVER_OK;
}

static const char *passphrase(struct archive *reader, void *data);

static void close_reader(opened_reader *opened);

/* A new reader over the archive at `path` (and, for volume sets, the volumes that follow it);
 * tar through a gzip stream, which checks the trailers of gzip members. `bare` reads the
 * decoded gzip stream as one file instead of the format's own. */
static int open_reader(const archiver_format *format, const char *path, bool bare,
                       opened_reader *opened, archiver_source *owner) {
  memset(opened, 0, sizeof *opened);
  opened->reader = archive_read_new();
  if (opened->reader == NULL) return ARCHIVER_INTERNAL;
  /* Set before opening, as libarchive wants; it asks only when an encrypted member is read. */
  archive_read_set_passphrase_callback(opened->reader, owner, passphrase);
  int status;
  if (format->bare_gzip) {
    status = open_tar(format, path, bare, opened);
  } else if (format->libarchive_setup(opened->reader) < ARCHIVE_WARN) {
    status = ARCHIVER_INTERNAL;
  } else if ((status = append_volumes(format, opened->reader, path)) == ARCHIVER_OK) {
    archive_read_set_open_callback(opened->reader, volume_open);
    archive_read_set_read_callback(opened->reader, volume_read);
    archive_read_set_skip_callback(opened->reader, volume_skip);
    archive_read_set_seek_callback(opened->reader, volume_seek);
    archive_read_set_close_callback(opened->reader, volume_close);
    archive_read_set_switch_callback(opened->reader, volume_switch);
    if (archive_read_open1(opened->reader) != ARCHIVE_OK) {
      status = classify_open_failure(opened->reader);
    }
  }
  if (status != ARCHIVER_OK) {
    char why[sizeof opened->why] = "";
    const char *text = opened->reader ? archive_error_string(opened->reader) : NULL;
    if (text != NULL) snprintf(why, sizeof why, "%s", text);
    int layers = opened->gzip_layers;
    close_reader(opened);
    opened->gzip_layers = layers;
    memcpy(opened->why, why, sizeof why);
  }
  return status;
}

static void close_reader(opened_reader *opened) {
  archive_read_free(opened->reader);
  gzip_stream_free(opened->gzip);
  archiver_os_close_input(opened->input);
  memset(opened, 0, sizeof *opened);
}

/* --- The member source ------------------------------------------------------------------- */

struct archiver_source {
  const archiver_format *format;
  char *path;
  opened_reader opened;
  struct archive_entry *entry;
  bool bare; /* reading a gzip stream that holds no tar as one file */
  unsigned long members;
  char *name;
  size_t name_capacity;
  char stem[256];
  char method[32];
  archiver_password password;
  bool asked; /* the password was asked for: a wrong one is not asked again */
  char passphrase[ARCHIVER_PASSWORD_SIZE];
  char message[MESSAGE_SIZE];
};

static void set_message(archiver_source *s, const char *text) {
  snprintf(s->message, sizeof s->message, "%s", text != NULL ? text : "unknown error");
}

static int source_open(const archiver_format *format, const char *path, archiver_source **out,
                       char *why, size_t why_size) {
  *out = NULL;
  if (why_size > 0) why[0] = '\0';
  archiver_source *s = calloc(1, sizeof *s);
  if (s == NULL || (s->path = copy_path(path)) == NULL) {
    free(s);
    return ARCHIVER_INTERNAL;
  }
  s->format = format;
  int status = open_reader(format, path, false, &s->opened, s);
  /* A gzip stream that holds no tar unpacks to one file. */
  if (status == ARCHIVER_UNSUPPORTED && format->bare_gzip && s->opened.gzip_layers > 0) {
    s->bare = true;
    status = open_reader(format, path, true, &s->opened, s);
  }
  if (status != ARCHIVER_OK) {
    if (why_size > 0) snprintf(why, why_size, "%s", s->opened.why);
    free(s->path);
    free(s);
    return status;
  }
  *out = s;
  return ARCHIVER_OK;
}

/* A tar that gave no member: whether its content is only end blocks. Reads on no further than
 * needed to tell (a disk image shows data within its first blocks). */
static bool tar_only_end_blocks(archiver_source *s, bool *failed) {
  gzip_stream *gzip = s->opened.gzip;
  const void *block;
  ptrdiff_t got = 1;
  while (got > 0 && gzip_stream_content_all_zero(gzip) &&
         gzip_stream_content_size(gzip) <= ARCHIVE_END_EMPTY_TAR_LIMIT) {
    got = gzip_stream_read(gzip, &block);
  }
  *failed = got < 0;
  return got == 0 &&
         archive_end_empty_tar(gzip_stream_content_size(gzip), gzip_stream_content_all_zero(gzip));
}

/* The end of a tar without members: genuine when it is only end blocks; otherwise the gzip
 * around it is read as its one file (most .iso.gz and disk images start with a zero block,
 * which libarchive takes for an empty tar); a plain file like that is no tar.
 * ARCHIVER_SOURCE_END, ARCHIVER_OK when reopened bare, or an error. */
static int end_without_members(archiver_source *s) {
  bool failed = false;
  if (tar_only_end_blocks(s, &failed)) return ARCHIVER_SOURCE_END;
  if (failed) {
    set_message(s, gzip_stream_message(s->opened.gzip));
    return ARCHIVER_CANNOT_READ;
  }
  const int layers = s->opened.gzip_layers;
  close_reader(&s->opened);
  if (layers == 0) {
    set_message(s, "not a tar archive");
    return ARCHIVER_UNSUPPORTED;
  }
  int status = open_reader(s->format, s->path, true, &s->opened, s);
  if (status != ARCHIVER_OK) {
    set_message(s, "cannot open the archive");
    return status;
  }
  s->bare = true;
  return ARCHIVER_OK;
}

typedef const char *(*entry_name_form)(struct archive_entry *);

/* libarchive's UTF-8 form of a name where it has one (on every OS), else its bytes as read.
 * A failed conversion ends the whole process inside libarchive when errno says ENOMEM, and an
 * earlier call may have left it so (seen on Windows), hence errno is cleared first. */
static const char *utf8_or_raw(struct archive_entry *entry, entry_name_form utf8,
                               entry_name_form raw) {
  errno = 0;
  const char *name = utf8(entry);
  return name != NULL ? name : raw(entry);
}

/* The member's name; RAR 4's '/' for a '\' second byte put back (see the row). */
static const char *entry_name(archiver_source *s) {
  const char *name = utf8_or_raw(s->entry, archive_entry_pathname_utf8, archive_entry_pathname);
  if (name == NULL || !s->format->cp932_fallback) return name;
  const size_t length = strlen(name);
  if (member_name_is_multibyte_utf8(name, length)) return name;
  if (length + 1 > s->name_capacity) {
    char *grown = realloc(s->name, length + 1);
    if (grown == NULL) return NULL;
    s->name = grown;
    s->name_capacity = length + 1;
  }
  memcpy(s->name, name, length + 1);
  archiver_restore_shift_jis_backslashes(s->name);
  return s->name;
}

/* The Windows attributes of a member, from the tokens of libarchive's file-flags text (its
 * RAR 5 reader's, and those of the readers patched to give them too: dos-attributes.patch). */
static unsigned entry_attributes(struct archive_entry *entry) {
  static const struct {
    const char *token;
    unsigned attribute;
  } tokens[] = {{"rdonly", ARCHIVER_OS_READ_ONLY}, {"readonly", ARCHIVER_OS_READ_ONLY},
                {"hidden", ARCHIVER_OS_HIDDEN},    {"uhidden", ARCHIVER_OS_HIDDEN},
                {"system", ARCHIVER_OS_SYSTEM},    {"usystem", ARCHIVER_OS_SYSTEM}};
  errno = 0; /* see utf8_or_raw */
  const char *text = archive_entry_fflags_text(entry);
  unsigned attributes = 0;
  while (text != NULL && *text != '\0') {
    size_t length = strcspn(text, ", \t");
    for (size_t i = 0; i < sizeof tokens / sizeof tokens[0]; ++i) {
      if (strlen(tokens[i].token) == length && strncmp(text, tokens[i].token, length) == 0) {
        attributes |= tokens[i].attribute;
      }
    }
    text += length;
    text += strspn(text, ", \t");
  }
  return attributes;
}

/* The method as libarchive names it in the format's name of the current member: "ZIP 2.0
 * (deflation)", "CAB 1.3 (MSZIP)", "lha -lh5-"; "" when it names none (RAR, tar). */
static const char *method_name(archiver_source *s) {
  const char *format = archive_format_name(s->opened.reader);
  const char *open = format != NULL ? strrchr(format, '(') : NULL;
  const char *lha = format != NULL ? strstr(format, "lha -") : NULL;
  s->method[0] = '\0';
  if (open != NULL && strchr(open, ')') != NULL) {
    snprintf(s->method, sizeof s->method, "%.*s", (int)(strchr(open, ')') - open - 1), open + 1);
  } else if (lha != NULL) {
    snprintf(s->method, sizeof s->method, "%s", lha + 4);
  }
  return s->method;
}

static void describe(archiver_source *s, archiver_member *m) {
  struct archive_entry *entry = s->entry;
  memset(m, 0, sizeof *m);
  m->method = method_name(s);
  m->charset = ARCHIVER_CHARSET_UNDECLARED;
  const unsigned type = (unsigned)archive_entry_filetype(entry);
  if (archive_entry_hardlink(entry) != NULL) {
    m->type = ARCHIVER_MEMBER_HARD_LINK;
    m->link = utf8_or_raw(entry, archive_entry_hardlink_utf8, archive_entry_hardlink);
  } else if (type == AE_IFDIR) {
    m->type = ARCHIVER_MEMBER_FOLDER;
  } else if (type == AE_IFLNK) {
    m->type = ARCHIVER_MEMBER_SYMLINK;
    m->link = utf8_or_raw(entry, archive_entry_symlink_utf8, archive_entry_symlink);
  } else if (type == AE_IFREG || type == 0) {
    /* no type given: a plain file, as libarchive's own writer takes it */
    m->type = ARCHIVER_MEMBER_FILE;
  } else {
    m->type = ARCHIVER_MEMBER_OTHER;
  }
  m->size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
  m->mode = (unsigned)archive_entry_perm(entry);
  m->encrypted = archive_entry_is_data_encrypted(entry);
  m->attributes = entry_attributes(entry);
  m->has_times = archive_entry_mtime_is_set(entry);
  if (m->has_times) {
    m->times.modification.seconds = archive_entry_mtime(entry);
    m->times.modification.nanoseconds = (int32_t)archive_entry_mtime_nsec(entry);
    if (archive_entry_atime_is_set(entry)) {
      m->times.access.seconds = archive_entry_atime(entry);
      m->times.access.nanoseconds = (int32_t)archive_entry_atime_nsec(entry);
    } else {
      m->times.access = m->times.modification;
    }
  }
}

static int source_next(archiver_source *s, archiver_member *member, bool *fatal) {
  *fatal = false;
  for (;;) {
    int status = archive_read_next_header(s->opened.reader, &s->entry);
    if (status == ARCHIVE_EOF) {
      if (s->members > 0 || s->bare || !s->format->bare_gzip) return ARCHIVER_SOURCE_END;
      int end = end_without_members(s);
      if (end == ARCHIVER_OK) continue;
      *fatal = true;
      return end;
    }
    if (status < ARCHIVE_WARN) {
      set_message(s, archive_error_string(s->opened.reader));
      *fatal = status == ARCHIVE_FATAL;
      return classify_read_error(s->opened.reader, NULL);
    }
    ++s->members;
    if (status == ARCHIVE_WARN) {
      /* The header was read only in part (a pax attribute over libarchive's limit, ...): the
       * name and the rest may be a fallback the writer chose freely. The member fails, as in
       * bsdtar; the others are still extracted. */
      set_message(s, archive_error_string(s->opened.reader));
      return ARCHIVER_CANNOT_READ;
    }
    describe(s, member);
    if (s->bare) {
      /* A bare stream carries no usable name: it is named after the archive. */
      member->type = ARCHIVER_MEMBER_FILE;
      if (!archiver_stem_of_archive(s->path, s->stem, sizeof s->stem)) {
        snprintf(s->message, sizeof s->message, "no usable name for the unpacked stream: %s",
                 s->stem);
        return ARCHIVER_WRITE_FAILED;
      }
      member->name = s->stem;
    } else {
      member->name = entry_name(s);
    }
    return ARCHIVER_OK;
  }
}

static int source_read(archiver_source *s, const void **block, size_t *length, int64_t *offset,
                       bool *fatal) {
  la_int64_t at;
  int status = archive_read_data_block(s->opened.reader, block, length, &at);
  *offset = at;
  *fatal = false;
  if (status == ARCHIVE_EOF) return ARCHIVER_SOURCE_END;
  if (status == ARCHIVE_OK) return ARCHIVER_OK;
  set_message(s, archive_error_string(s->opened.reader));
  *fatal = status == ARCHIVE_FATAL;
  return classify_read_error(s->opened.reader, s->entry);
}

/* Every gzip member's trailer is checked, also of what follows the tar's end blocks. */
static int source_finish(archiver_source *s) {
  gzip_stream *gzip = s->opened.gzip;
  if (gzip == NULL) return ARCHIVER_OK;
  gzip_stream_error error = gzip_stream_finish(gzip);
  if (error == GZIP_STREAM_OK) return ARCHIVER_OK;
  set_message(s, gzip_stream_message(gzip));
  return error == GZIP_STREAM_NO_MEMORY ? ARCHIVER_INTERNAL : ARCHIVER_CANNOT_READ;
}

static int64_t source_consumed(archiver_source *s) {
  return s->opened.reader == NULL ? -1 : archive_filter_bytes(s->opened.reader, 0);
}

static const char *source_message(archiver_source *s) { return s->message; }

/* libarchive asks again after each password that fails; the caller is asked once. */
static const char *passphrase(struct archive *reader, void *data) {
  archiver_source *s = data;
  (void)reader;
  if (s->asked || s->password.ask == NULL) return NULL;
  s->asked = true;
  memset(s->passphrase, 0, sizeof s->passphrase);
  if (!s->password.ask(s->password.context, s->passphrase, sizeof s->passphrase)) return NULL;
  s->passphrase[sizeof s->passphrase - 1] = '\0';
  return s->passphrase;
}

static void source_set_password(archiver_source *s, const archiver_password *password) {
  s->password = *password;
}

static void source_close(archiver_source *s) {
  if (s == NULL) return;
  memset(s->passphrase, 0, sizeof s->passphrase);
  close_reader(&s->opened);
  free(s->name);
  free(s->path);
  free(s);
}

const archiver_source_type archiver_libarchive_source = {
    source_open,     source_next,    source_read,  source_finish,
    source_consumed, source_message, source_close, source_set_password};
