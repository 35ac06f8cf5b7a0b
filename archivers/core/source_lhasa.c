/* source_lhasa.c - the member source for LZH over lhasa's header reader and decoders: every
 * method lhasa knows (-lh0- to -lh7-, -lhx-, -lz4-, -lz5-, -lzs-, -pm0- to -pm2-, LHARK's), every
 * header level and OS extension, self-extractors. lhasa is built to keep names as stored (see
 * third_party/lhasa/patches/raw-names.patch), so that the core reads and splits them; each
 * member's length and CRC-16 are checked at the end of its data. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/internal.h"
#include "core/member_name.h"
#include "lha_basic_reader.h"
#include "macbinary.h"

enum { BLOCK_SIZE = 64 * 1024, MESSAGE_SIZE = 256 };

struct archiver_source {
  archiver_os_input *input;
  int64_t size;     /* of the archive file */
  int64_t position; /* in it, as far as lhasa read */
  /* lhasa's bit reader asks for a few bytes at a time: they come from here, read ahead. */
  uint8_t *ahead;
  size_t ahead_at, ahead_end;
  /* Where lhasa looked for the header after the last member's data (-1 before the first): the
   * end mark, once no header is found there. */
  int64_t header_start;
  LHAInputStream *stream;
  LHABasicReader *reader;
  LHAFileHeader *pending; /* the first header, read when opening */
  LHAFileHeader *header;  /* the current member's */
  LHADecoder *decoder, *inner;
  int64_t offset; /* of the current member's data given so far */
  uint8_t *block;
  char *name;
  size_t name_capacity;
  archiver_os_cp932 *cp932; /* opened when a name needs it */
  char method[8];
  char message[MESSAGE_SIZE];
};

/* --- The input, counted ------------------------------------------------------------------- */

/* As fread: all `size` bytes unless the file ends (lhasa takes a short read for its end). */
static int stream_read(void *handle, void *buffer, size_t size) {
  archiver_source *s = handle;
  size_t done = 0;
  while (done < size) {
    if (s->ahead_at == s->ahead_end) {
      ptrdiff_t got = archiver_os_read_input(s->input, s->ahead, BLOCK_SIZE);
      if (got < 0) return -1;
      if (got == 0) break;
      s->ahead_at = 0;
      s->ahead_end = (size_t)got;
    }
    size_t n = s->ahead_end - s->ahead_at;
    if (n > size - done) n = size - done;
    memcpy((uint8_t *)buffer + done, s->ahead + s->ahead_at, n);
    s->ahead_at += n;
    done += n;
  }
  s->position += (int64_t)done;
  return (int)done;
}

/* lhasa skips what is left of a member's data just before it reads the next header. */
static int stream_skip(void *handle, size_t bytes) {
  archiver_source *s = handle;
  const bool whole = (uint64_t)bytes <= (uint64_t)(s->size - s->position);
  const int64_t target = whole ? s->position + (int64_t)bytes : s->size;
  if ((uint64_t)(target - s->position) <= s->ahead_end - s->ahead_at) {
    s->ahead_at += (size_t)(target - s->position);
  } else {
    if (archiver_os_seek_input(s->input, target, 0) != target) return 0;
    s->ahead_at = s->ahead_end = 0;
  }
  s->position = s->header_start = target;
  return whole;
}

/* The byte at `offset`, read past lhasa (which is done with the input by then). */
static int byte_at(archiver_source *s, int64_t offset) {
  unsigned char byte;
  s->ahead_at = s->ahead_end = 0;
  if (archiver_os_seek_input(s->input, offset, 0) != offset ||
      archiver_os_read_input(s->input, &byte, 1) != 1) {
    return -1;
  }
  return byte;
}

static const LHAInputStreamType kStreamType = {stream_read, stream_skip, NULL};

/* --- Opening ------------------------------------------------------------------------------ */

static void close_decoders(archiver_source *s) {
  if (s->decoder != NULL && s->decoder != s->inner) lha_decoder_free(s->decoder);
  if (s->inner != NULL) lha_decoder_free(s->inner);
  s->decoder = s->inner = NULL;
}

static void source_close(archiver_source *s) {
  if (s == NULL) return;
  close_decoders(s);
  if (s->reader != NULL) lha_basic_reader_free(s->reader);
  if (s->stream != NULL) lha_input_stream_free(s->stream);
  archiver_os_close_input(s->input);
  free(s->block);
  free(s->ahead);
  free(s->name);
  archiver_os_close_cp932(s->cp932);
  free(s);
}

/* Whether the file starts as an LZH header does ("??-lh?-", "-lz?-", "-pm?-"). */
static bool starts_like_lzh(archiver_source *s) {
  unsigned char head[7];
  if (archiver_os_seek_input(s->input, 0, 0) != 0 ||
      archiver_os_read_input(s->input, head, sizeof head) != (ptrdiff_t)sizeof head) {
    return false;
  }
  return head[2] == '-' && head[6] == '-' &&
         ((head[3] == 'l' && (head[4] == 'h' || head[4] == 'z')) ||
          (head[3] == 'p' && head[4] == 'm'));
}

static int source_open(const archiver_format *format, const char *path, archiver_source **out,
                       char *why, size_t why_size) {
  (void)format;
  *out = NULL;
  if (why_size > 0) why[0] = '\0';
  archiver_source *s = calloc(1, sizeof *s);
  if (s == NULL) return ARCHIVER_INTERNAL;
  s->header_start = -1;
  if (archiver_os_open_input(path, &s->input) != ARCHIVER_OS_OK) {
    archiver_os_last_error(why, why_size);
    source_close(s);
    return ARCHIVER_CANNOT_READ;
  }
  s->size = archiver_os_seek_input(s->input, 0, 2);
  s->block = malloc(BLOCK_SIZE);
  s->ahead = malloc(BLOCK_SIZE);
  if (s->size < 0 || archiver_os_seek_input(s->input, 0, 0) != 0 || s->block == NULL ||
      s->ahead == NULL || (s->stream = lha_input_stream_new(&kStreamType, s)) == NULL ||
      (s->reader = lha_basic_reader_new(s->stream)) == NULL) {
    const int code = s->block == NULL || s->ahead == NULL || s->stream == NULL
                         ? ARCHIVER_INTERNAL
                         : ARCHIVER_CANNOT_READ;
    source_close(s);
    return code;
  }
  /* The first header tells whether this is an LZH archive at all. */
  s->pending = lha_basic_reader_next_file(s->reader);
  if (s->pending == NULL) {
    const bool lzh = starts_like_lzh(s);
    snprintf(why, why_size, "%s", lzh ? "its first header is damaged" : "not an LZH archive");
    source_close(s);
    return lzh ? ARCHIVER_CANNOT_READ : ARCHIVER_UNSUPPORTED;
  }
  *out = s;
  return ARCHIVER_OK;
}

/* --- Members ------------------------------------------------------------------------------ */

static bool is_method(const LHAFileHeader *header, const char *method) {
  return strncmp(header->compress_method, method, 5) == 0;
}

static bool reserve_name(archiver_source *s, size_t size) {
  if (size <= s->name_capacity) return true;
  char *grown = realloc(s->name, size);
  if (grown == NULL) return false;
  s->name = grown;
  s->name_capacity = size;
  return true;
}

/* Appends UTF-16LE `data` as UTF-8 at s->name + *at, 0xFFFF (a path separator) as '/'; an
 * unpaired surrogate becomes U+FFFD. Room: 3 bytes per 2 of `data`. */
static void append_utf16(archiver_source *s, size_t *at, const uint8_t *data, size_t size) {
  char *out = s->name;
  for (size_t i = 0; i + 1 < size; i += 2) {
    uint32_t c = (uint32_t)data[i] | (uint32_t)data[i + 1] << 8;
    if (c == 0xFFFF) {
      out[(*at)++] = '/';
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < size) {
      uint32_t low = (uint32_t)data[i + 2] | (uint32_t)data[i + 3] << 8;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
      out[(*at)++] = (char)c;
    } else if (c < 0x800) {
      out[(*at)++] = (char)(0xC0 | c >> 6);
      out[(*at)++] = (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out[(*at)++] = (char)(0xE0 | c >> 12);
      out[(*at)++] = (char)(0x80 | (c >> 6 & 0x3F));
      out[(*at)++] = (char)(0x80 | (c & 0x3F));
    } else {
      out[(*at)++] = (char)(0xF0 | c >> 18);
      out[(*at)++] = (char)(0x80 | (c >> 12 & 0x3F));
      out[(*at)++] = (char)(0x80 | (c >> 6 & 0x3F));
      out[(*at)++] = (char)(0x80 | (c & 0x3F));
    }
  }
}

static bool convert_cp932(void *context, const char *text, size_t length, char *out, size_t size) {
  return archiver_os_cp932_to_utf8(context, text, length, out, size);
}

/* Appends the undeclared `raw` at s->name + *at as the core reads such names (member_name.h),
 * for a name whose other part is UTF-16 and so declared. Room: MEMBER_NAME_BUFFER_SIZE. */
static void append_undeclared(archiver_source *s, size_t *at, char *raw) {
  const size_t length = strlen(raw);
  /* 0xFF separates folders, as the core would read it. */
  for (char *p = raw; (p = strchr(p, '\xFF')) != NULL; ++p) *p = '/';
  if (!member_name_is_multibyte_utf8(raw, length) && s->cp932 == NULL) {
    s->cp932 = archiver_os_open_cp932();
  }
  size_t written;
  /* LZH declares no default charset: a name valid in neither is escaped. */
  member_name_read_undeclared(raw, length, s->cp932 ? convert_cp932 : NULL, s->cp932, false,
                              s->name + *at, MEMBER_NAME_BUFFER_SIZE(length), &written);
  *at += written;
}

/* The stored name: the path (0xFF or '\' between folders, as written) and the file name, each
 * from its UTF-16 header where the archive has one. Undeclared, for the core to read, unless a
 * part is UTF-16 (the other is then read here, as the core would) or the code-page header says
 * 65001. */
static const char *full_name(archiver_source *s, LHAFileHeader *h, archiver_name_charset *charset) {
  static char empty[] = "";
  char *path = h->path != NULL ? h->path : empty;
  char *file = h->filename != NULL ? h->filename : empty;
  const bool utf16 = h->utf16_path != NULL || h->utf16_filename != NULL;
  *charset = utf16 || h->codepage == 65001 ? ARCHIVER_CHARSET_UTF8 : ARCHIVER_CHARSET_UNDECLARED;
  if (!utf16) {
    if (!reserve_name(s, strlen(path) + strlen(file) + 1)) return NULL;
    snprintf(s->name, s->name_capacity, "%s%s", path, file);
    return s->name;
  }
  const size_t path_size =
      h->utf16_path != NULL ? h->utf16_path_len / 2 * 3 : MEMBER_NAME_BUFFER_SIZE(strlen(path));
  const size_t file_size = h->utf16_filename != NULL ? h->utf16_filename_len / 2 * 3
                                                     : MEMBER_NAME_BUFFER_SIZE(strlen(file));
  if (!reserve_name(s, path_size + file_size + 1)) return NULL;
  size_t at = 0;
  if (h->utf16_path != NULL) {
    append_utf16(s, &at, h->utf16_path, h->utf16_path_len);
  } else {
    append_undeclared(s, &at, path);
  }
  if (h->utf16_filename != NULL) {
    append_utf16(s, &at, h->utf16_filename, h->utf16_filename_len);
  } else {
    append_undeclared(s, &at, file);
  }
  s->name[at] = '\0';
  return s->name;
}

/* A Windows FILETIME (100 ns since 1601) as a Unix time. */
static archiver_os_time from_filetime(uint64_t filetime) {
  const uint64_t kUnixEpoch = 116444736000000000u;
  archiver_os_time time = {0, 0};
  if (filetime >= kUnixEpoch) {
    time.seconds = (int64_t)((filetime - kUnixEpoch) / 10000000u);
    time.nanoseconds = (int32_t)((filetime - kUnixEpoch) % 10000000u * 100u);
  }
  return time;
}

static void describe(archiver_source *s, LHAFileHeader *h, archiver_member *m) {
  memset(m, 0, sizeof *m);
  m->name = full_name(s, h, &m->charset);
  if (!is_method(h, LHA_COMPRESS_TYPE_DIR)) {
    m->type = ARCHIVER_MEMBER_FILE;
  } else if (h->symlink_target != NULL) {
    m->type = ARCHIVER_MEMBER_SYMLINK;
    m->link = h->symlink_target;
  } else {
    m->type = ARCHIVER_MEMBER_FOLDER;
  }
  /* MacLHA's MacBinary header is stripped from the data: the file is shorter than stored. */
  m->size = m->type != ARCHIVER_MEMBER_FILE   ? 0
            : h->os_type == LHA_OS_TYPE_MACOS ? -1
                                              : (int64_t)h->length;
  /* The MS-DOS attribute byte, where every header level keeps it: read-only, hidden, system. */
  if (h->raw_data_len > 19) {
    m->attributes = (h->raw_data[19] & 1 ? ARCHIVER_OS_READ_ONLY : 0) |
                    (h->raw_data[19] & 2 ? ARCHIVER_OS_HIDDEN : 0) |
                    (h->raw_data[19] & 4 ? ARCHIVER_OS_SYSTEM : 0);
  }
  m->has_packed_size = true;
  m->packed_size = (int64_t)h->compressed_length;
  snprintf(s->method, sizeof s->method, "%.5s", h->compress_method);
  m->method = s->method;
  /* Unix (and OS-9, translated) permissions where the archive keeps them; the umask applies. */
  if (LHA_FILE_HAVE_EXTRA(h, LHA_FILE_UNIX_PERMS)) {
    m->mode = h->unix_perms & 07777;
  } else {
    m->mode = m->type == ARCHIVER_MEMBER_FOLDER ? 0777 : 0666;
  }
  if (LHA_FILE_HAVE_EXTRA(h, LHA_FILE_WINDOWS_TIMESTAMPS)) {
    m->has_times = true;
    m->times.modification = from_filetime(h->win_modification_time);
    /* Some writers leave the access time 0. */
    m->times.access =
        h->win_access_time != 0 ? from_filetime(h->win_access_time) : m->times.modification;
  } else if (h->timestamp != 0) {
    m->has_times = true;
    m->times.modification.seconds = h->timestamp;
    m->times.access = m->times.modification;
  }
}

static int source_next(archiver_source *s, archiver_member *member, bool *fatal) {
  *fatal = false;
  close_decoders(s);
  s->offset = 0;
  if (s->pending != NULL) {
    s->header = s->pending;
    s->pending = NULL;
  } else {
    s->header = lha_basic_reader_next_file(s->reader);
  }
  if (s->header == NULL) {
    /* Either the 0 that ends an LZH file, checked by the row's end check, or the file's end
     * (cut short, which that check tells), or a header lhasa refused. */
    if (s->header_start >= 0 && s->header_start < s->size && byte_at(s, s->header_start) != 0) {
      *fatal = true;
      snprintf(s->message, sizeof s->message, "a member header is damaged");
      return ARCHIVER_CANNOT_READ;
    }
    return ARCHIVER_SOURCE_END;
  }
  describe(s, s->header, member);
  if (member->name == NULL) {
    *fatal = true;
    snprintf(s->message, sizeof s->message, "out of memory");
    return ARCHIVER_INTERNAL;
  }
  return ARCHIVER_OK;
}

static int open_decoder(archiver_source *s) {
  s->inner = lha_basic_reader_decode(s->reader);
  if (s->inner == NULL) {
    snprintf(s->message, sizeof s->message, "unsupported method %.5s", s->header->compress_method);
    return ARCHIVER_UNSUPPORTED;
  }
  /* MacLHA puts a MacBinary header before some files' data: it is no part of the file. */
  s->decoder = s->inner;
  if (s->header->os_type == LHA_OS_TYPE_MACOS) {
    s->decoder = lha_macbinary_passthrough(s->inner, s->header);
    if (s->decoder == NULL) {
      snprintf(s->message, sizeof s->message, "out of memory");
      return ARCHIVER_INTERNAL;
    }
  }
  return ARCHIVER_OK;
}

static int source_read(archiver_source *s, const void **block, size_t *length, int64_t *offset,
                       bool *fatal) {
  *fatal = false;
  if (s->decoder == NULL) {
    int status = open_decoder(s);
    if (status != ARCHIVER_OK) return status;
  }
  size_t got = lha_decoder_read(s->decoder, s->block, BLOCK_SIZE);
  if (got > 0) {
    *block = s->block;
    *length = got;
    *offset = s->offset;
    s->offset += (int64_t)got;
    return ARCHIVER_OK;
  }
  /* The decoder counts what it unpacked and its CRC-16: both must match the header. */
  if (lha_decoder_get_length(s->inner) != s->header->length) {
    snprintf(s->message, sizeof s->message, "member data incomplete");
    return ARCHIVER_CANNOT_READ;
  }
  if (lha_decoder_get_crc(s->inner) != s->header->crc) {
    snprintf(s->message, sizeof s->message, "member data damaged: CRC mismatch");
    return ARCHIVER_CANNOT_READ;
  }
  return ARCHIVER_SOURCE_END;
}

static int source_finish(archiver_source *s) {
  (void)s;
  return ARCHIVER_OK;
}

static int64_t source_consumed(archiver_source *s) { return s->header_start; }

static const char *source_message(archiver_source *s) { return s->message; }

/* LZH has no encryption: no password. */
const archiver_source_type archiver_lhasa_source = {
    source_open,     source_next,    source_read,  source_finish,
    source_consumed, source_message, source_close, NULL};
