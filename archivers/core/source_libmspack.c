/* source_libmspack.c - the member source of CAB: cabinets and sets of them, read with
 * libmspack through the OS layer.
 *
 * libmspack reads and writes only through the mspack_system given to it: archives are opened
 * with archiver_os_open_input, and a member's data goes into the caller's buffer. Its
 * extract() writes a whole member at once, so a member is read in pieces the way extract()
 * itself proceeds: extract() of an empty copy of the member sets up the folder's decompressor
 * (and keeps it for the next member of the same folder), then the decompressor is asked for
 * one piece at a time. That needs libmspack's own cab.h, pinned with its version. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mspack.h>
/* After mspack.h, which it needs. */
#include <cab.h>

#include "core/internal.h"
#include "core/member_source.h"

enum { MAX_CABINETS = 10000, BLOCK_SIZE = 64 * 1024, DECODER_INPUT = 64 * 1024 };

/* An open file of libmspack's: an archive, or the sink of the member being read. */
typedef struct cab_file {
  archiver_os_input *input; /* NULL for the sink */
} cab_file;

struct archiver_source {
  struct mspack_system system; /* first: libmspack hands it back to each callback */
  struct mscab_decompressor *decompressor;
  /* The first cabinet found in the archive, joined with its set from `first` to `last`; the
   * cabinets found after it in the archive, from `rest` on. */
  struct mscabd_cabinet *first, *last, *rest;
  char **paths; /* the cabinets' paths, which libmspack keeps pointers to */
  size_t path_count;
  /* The member: the cabinet (or set) being walked and its current file. */
  struct mscabd_cabinet *cabinet;
  struct mscabd_file *file;
  /* The current member's data, decoded into `block` through the sink. */
  int64_t remaining, offset;
  bool data_started, data_failed;
  cab_file sink;
  unsigned char *out;
  size_t out_room;
  unsigned char *block;
  /* The last failure. */
  int failure;
  char text[256];
};

/* --- libmspack's I/O, over the OS layer ------------------------------------------------- */

static struct mspack_file *sys_open(struct mspack_system *system, const char *name, int mode) {
  archiver_source *r = (archiver_source *)system;
  if (name == (const char *)&r->sink) return (struct mspack_file *)&r->sink;
  if (mode != MSPACK_SYS_OPEN_READ) return NULL;
  cab_file *file = malloc(sizeof *file);
  if (file == NULL) return NULL;
  if (archiver_os_open_input(name, &file->input) != ARCHIVER_OS_OK) {
    free(file);
    return NULL;
  }
  return (struct mspack_file *)file;
}

static void sys_close(struct mspack_file *handle) {
  cab_file *file = (cab_file *)handle;
  if (file == NULL || file->input == NULL) return;
  archiver_os_close_input(file->input);
  free(file);
}

static int sys_read(struct mspack_file *handle, void *buffer, int bytes) {
  cab_file *file = (cab_file *)handle;
  if (file->input == NULL || bytes < 0) return -1;
  int done = 0;
  while (done < bytes) {
    ptrdiff_t got =
        archiver_os_read_input(file->input, (char *)buffer + done, (size_t)(bytes - done));
    if (got < 0) return -1;
    if (got == 0) break;
    done += (int)got;
  }
  return done;
}

/* Only the sink is written: the member's data goes into the caller's buffer. */
static int sys_write(struct mspack_file *handle, void *buffer, int bytes) {
  cab_file *file = (cab_file *)handle;
  if (file->input != NULL || bytes < 0) return -1;
  archiver_source *r = (archiver_source *)((char *)file - offsetof(archiver_source, sink));
  if ((size_t)bytes > r->out_room) return -1;
  memcpy(r->out, buffer, (size_t)bytes);
  r->out += bytes;
  r->out_room -= (size_t)bytes;
  return bytes;
}

static int sys_seek(struct mspack_file *handle, off_t offset, int mode) {
  cab_file *file = (cab_file *)handle;
  static const int whence[] = {
      [MSPACK_SYS_SEEK_START] = 0, [MSPACK_SYS_SEEK_CUR] = 1, [MSPACK_SYS_SEEK_END] = 2};
  if (file->input == NULL || mode < 0 || mode > MSPACK_SYS_SEEK_END) return -1;
  return archiver_os_seek_input(file->input, (int64_t)offset, whence[mode]) < 0 ? -1 : 0;
}

static off_t sys_tell(struct mspack_file *handle) {
  cab_file *file = (cab_file *)handle;
  return file->input == NULL ? -1 : (off_t)archiver_os_seek_input(file->input, 0, 1);
}

/* libmspack's warnings: what matters of them comes back as its errors. */
static void sys_message(struct mspack_file *file, const char *format, ...) {
  (void)file;
  (void)format;
}

static void *sys_alloc(struct mspack_system *system, size_t bytes) {
  (void)system;
  return malloc(bytes);
}

static void sys_free(void *pointer) { free(pointer); }

static void sys_copy(void *from, void *to, size_t bytes) { memmove(to, from, bytes); }

/* --- Failures ---------------------------------------------------------------------------- */

static void fail(archiver_source *r, int code, const char *format, ...) {
  r->failure = code;
  va_list args;
  va_start(args, format);
  vsnprintf(r->text, sizeof r->text, format, args);
  va_end(args);
}

/* libmspack's error as a result, with what it means. */
static void fail_mspack(archiver_source *r, int error) {
  static const struct {
    int error;
    int code;
    const char *text;
  } errors[] = {
      {MSPACK_ERR_OPEN, ARCHIVER_CANNOT_READ, "cannot open the cabinet"},
      {MSPACK_ERR_READ, ARCHIVER_CANNOT_READ, "cannot read the cabinet: cut short"},
      {MSPACK_ERR_SEEK, ARCHIVER_CANNOT_READ, "cannot read the cabinet: cut short"},
      {MSPACK_ERR_NOMEMORY, ARCHIVER_INTERNAL, "out of memory"},
      {MSPACK_ERR_SIGNATURE, ARCHIVER_CANNOT_READ, "not a cabinet"},
      {MSPACK_ERR_DATAFORMAT, ARCHIVER_CANNOT_READ, "cabinet damaged"},
      {MSPACK_ERR_CHECKSUM, ARCHIVER_CANNOT_READ, "cabinet damaged: a data block's checksum"},
      {MSPACK_ERR_DECRUNCH, ARCHIVER_CANNOT_READ, "cabinet damaged: compressed data"},
  };
  for (size_t i = 0; i < sizeof errors / sizeof errors[0]; ++i) {
    if (errors[i].error == error) {
      fail(r, errors[i].code, "%s", errors[i].text);
      return;
    }
  }
  fail(r, ARCHIVER_INTERNAL, "cabinet decoder failed (%d)", error);
}

/* --- Sets -------------------------------------------------------------------------------- */

/* `name` (a cabinet's name from a header) in the folder of `path`: only its last component,
 * so that a header cannot point anywhere else. A name that is no UTF-8 is also looked for as
 * CP932, as Windows writers store it. NULL when there is no such file. */
static char *sibling(const char *path, const char *name) {
  const char *leaf = name;
  const bool backslash = archiver_is_valid_utf8(name, strlen(name));
  for (const char *c = name; *c != '\0'; ++c) {
    if (*c == '/' || (backslash && *c == '\\')) leaf = c + 1;
  }
  if (leaf[0] == '\0' || strcmp(leaf, ".") == 0 || strcmp(leaf, "..") == 0) return NULL;
  const char *slash = strrchr(path, '/');
  const size_t folder = slash == NULL ? 0 : (size_t)(slash - path) + 1;
  const size_t length = strlen(leaf);
  char *found = malloc(folder + 3 * length + 1);
  if (found == NULL) return NULL;
  memcpy(found, path, folder);
  memcpy(found + folder, leaf, length + 1);
  if (archiver_os_is_regular_file(found)) return found;
  archiver_os_cp932 *cp932 = backslash ? NULL : archiver_os_open_cp932();
  bool converted = cp932 != NULL &&
                   archiver_os_cp932_to_utf8(cp932, leaf, length, found + folder, 3 * length + 1);
  archiver_os_close_cp932(cp932);
  if (converted && archiver_os_is_regular_file(found)) return found;
  free(found);
  return NULL;
}

static const char *neighbour_name(const struct mscabd_cabinet *cabinet, bool before) {
  if (!(cabinet->flags & (before ? MSCAB_HDR_PREVCAB : MSCAB_HDR_NEXTCAB))) return NULL;
  return before ? cabinet->prevname : cabinet->nextname;
}

static void init_system(archiver_source *r) {
  r->system =
      (struct mspack_system){sys_open,    sys_close, sys_read, sys_write, sys_seek, sys_tell,
                             sys_message, sys_alloc, sys_free, sys_copy,  NULL};
}

static bool keep_path(archiver_source *r, char *path) {
  char **grown = path == NULL ? NULL : realloc(r->paths, (r->path_count + 1) * sizeof *grown);
  if (grown == NULL) {
    free(path);
    return false;
  }
  r->paths = grown;
  r->paths[r->path_count++] = path;
  return true;
}

static bool known_path(const archiver_source *r, const char *path) {
  for (size_t i = 0; i < r->path_count; ++i) {
    if (strcmp(r->paths[i], path) == 0) return true;
  }
  return false;
}

/* One side of the set of the first cabinet found: the cabinets before it (or after it), each
 * named by the header of the one next to it, as far as they are there and fit. One that cannot
 * be read or joined ends that side; members whose data lies there fail as incomplete. */
static void join_side(archiver_source *r, bool before) {
  struct mscab_decompressor *d = r->decompressor;
  struct mscabd_cabinet *end = before ? r->first : r->last;
  const char *end_path = r->paths[0];
  while (r->path_count < MAX_CABINETS) {
    const char *name = neighbour_name(end, before);
    char *path = name == NULL ? NULL : sibling(end_path, name);
    if (path == NULL) return;
    if (known_path(r, path)) {
      free(path);
      return;
    }
    if (!keep_path(r, path)) return;
    struct mscabd_cabinet *cabinet = d->open(d, path);
    if (cabinet == NULL) return;
    if ((before ? d->prepend(d, end, cabinet) : d->append(d, end, cabinet)) != MSPACK_ERR_OK) {
      d->close(d, cabinet);
      return;
    }
    end = cabinet;
    end_path = path;
    *(before ? &r->first : &r->last) = cabinet;
  }
}

static void source_close(archiver_source *source);

/* Also checks that libmspack was built with this file's off_t, which its callbacks take. */
static bool create(archiver_source **reader) {
  int compatible;
  MSPACK_SYS_SELFTEST(compatible);
  archiver_source *r = compatible == MSPACK_ERR_OK ? calloc(1, sizeof *r) : NULL;
  *reader = r;
  if (r == NULL) return false;
  init_system(r);
  r->decompressor = mspack_create_cab_decompressor(&r->system);
  /* Room for a whole data block in the decoders' input, so that MSZIP blocks are inflated
   * in one call (third_party/libmspack/patches/mszip-libdeflate.patch). */
  return r->decompressor != NULL &&
         r->decompressor->set_param(r->decompressor, MSCABD_PARAM_DECOMPBUF, DECODER_INPUT) ==
             MSPACK_ERR_OK;
}

static char *copy_text(const char *text) {
  char *copy = malloc(strlen(text) + 1);
  if (copy != NULL) strcpy(copy, text);
  return copy;
}

/* Whether the file at `path` starts as a cabinet does. */
static bool starts_with_signature(const char *path) {
  archiver_os_input *input;
  char magic[4] = {0};
  if (archiver_os_open_input(path, &input) != ARCHIVER_OS_OK) return false;
  const ptrdiff_t got = archiver_os_read_input(input, magic, sizeof magic);
  archiver_os_close_input(input);
  return got == (ptrdiff_t)sizeof magic && memcmp(magic, "MSCF", 4) == 0;
}

/* The first cabinet in the file at `path`, joined with its set. ARCHIVER_OK, or an error
 * explained by the source's text. */
static int open_set(const char *path, archiver_source **source) {
  archiver_source *r;
  *source = NULL;
  if (!create(&r) || !keep_path(r, copy_text(path))) {
    source_close(r);
    return ARCHIVER_INTERNAL;
  }
  *source = r;
  struct mscab_decompressor *d = r->decompressor;
  struct mscabd_cabinet *found = d->search(d, r->paths[0]);
  /* The search takes a cabinet longer than the file for a false signature; one that starts
   * the file is read as far as it goes (its end is then reported as cut short). */
  if (found == NULL && d->last_error(d) == MSPACK_ERR_OK && starts_with_signature(path)) {
    found = d->open(d, r->paths[0]);
  }
  if (found == NULL) {
    const int error = d->last_error(d);
    if (error == MSPACK_ERR_NOMEMORY || error == MSPACK_ERR_OPEN) {
      fail_mspack(r, error);
    } else if (starts_with_signature(path)) {
      fail(r, ARCHIVER_CANNOT_READ, "cabinet damaged or cut short: its headers cannot be read");
    } else {
      fail(r, ARCHIVER_UNSUPPORTED, "not a cabinet");
    }
    return r->failure;
  }
  /* The cabinets after the first one found in the file stand alone. */
  r->rest = found->next;
  found->next = NULL;
  r->first = r->last = found;
  join_side(r, true);
  join_side(r, false);
  return ARCHIVER_OK;
}

static int source_open(const archiver_format *format, const char *path, archiver_source **source,
                       char *why, size_t why_size) {
  (void)format;
  if (why_size > 0) why[0] = '\0';
  int status = open_set(path, source);
  if (status == ARCHIVER_OK && ((*source)->block = malloc(BLOCK_SIZE)) == NULL) {
    status = ARCHIVER_INTERNAL;
  }
  if (status != ARCHIVER_OK) {
    if (why_size > 0 && *source != NULL) snprintf(why, why_size, "%s", (*source)->text);
    source_close(*source);
    *source = NULL;
  }
  return status;
}

static void source_close(archiver_source *source) {
  if (source == NULL) return;
  struct mscab_decompressor *d = source->decompressor;
  if (d != NULL) {
    /* Closing a set's first cabinet frees the whole set, whose lists are joined. */
    if (source->first != NULL) d->close(d, source->first);
    if (source->rest != NULL) d->close(d, source->rest);
    mspack_destroy_cab_decompressor(d);
  }
  for (size_t i = 0; i < source->path_count; ++i) free(source->paths[i]);
  free(source->paths);
  free(source->block);
  free(source);
}

void archiver_cab_set_files(const char *path, bool (*found)(void *context, char *path),
                            void *context) {
  archiver_source *r;
  if (open_set(path, &r) == ARCHIVER_OK) {
    for (size_t i = 1; i < r->path_count; ++i) {
      char *copy = copy_text(r->paths[i]);
      if (copy == NULL || !found(context, copy)) break;
    }
  }
  source_close(r);
}

/* --- Members ----------------------------------------------------------------------------- */

static archiver_os_time dos_time(const struct mscabd_file *file) {
  struct tm tm = {0};
  tm.tm_year = file->date_y - 1900;
  tm.tm_mon = file->date_m - 1;
  tm.tm_mday = file->date_d;
  tm.tm_hour = file->time_h;
  tm.tm_min = file->time_m;
  tm.tm_sec = file->time_s;
  tm.tm_isdst = -1;
  time_t seconds = mktime(&tm);
  return (archiver_os_time){seconds == (time_t)-1 ? 0 : (int64_t)seconds, 0};
}

/* Whether a cabinet read is shorter than its header says. */
static bool any_cut_short(const archiver_source *r) {
  for (const struct mscabd_cabinet *c = r->first; c != NULL; c = c == r->last         ? r->rest
                                                                 : c->nextcab != NULL ? c->nextcab
                                                                                      : c->next) {
    archiver_os_input *input;
    if (archiver_os_open_input(c->filename, &input) != ARCHIVER_OS_OK) return true;
    const int64_t end = archiver_os_seek_input(input, 0, 2);
    archiver_os_close_input(input);
    if (end < 0 || (int64_t)c->base_offset + (int64_t)c->length > end) return true;
  }
  return false;
}

/* A name with the UTF-8 attribute is taken as declared; one that is no UTF-8 then cannot be
 * read (as a ZIP name flagged UTF-8 that is not). */
/* The method of a CAB folder as a listing names it. */
static const char *method_of(const struct mscabd_folder *folder) {
  static const char *const kMethods[] = {
      [MSCAB_COMP_NONE] = "stored",
      [MSCAB_COMP_MSZIP] = "MSZIP",
      [MSCAB_COMP_QUANTUM] = "Quantum",
      [MSCAB_COMP_LZX] = "LZX",
  };
  const unsigned type = (unsigned)(folder->comp_type & 0x000F);
  return type < sizeof kMethods / sizeof kMethods[0] && kMethods[type] ? kMethods[type] : "";
}

static void describe(const struct mscabd_file *f, archiver_member *m) {
  memset(m, 0, sizeof *m);
  if (f->folder != NULL) m->method = method_of(f->folder);
  m->name = f->filename;
  if (f->attribs & MSCAB_ATTRIB_UTF_NAME) {
    m->charset = ARCHIVER_CHARSET_UTF8;
    if (!archiver_is_valid_utf8(f->filename, strlen(f->filename))) m->name = NULL;
  }
  m->type = ARCHIVER_MEMBER_FILE;
  m->size = (int64_t)f->length;
  m->mode = (f->attribs & MSCAB_ATTRIB_RDONLY) ? 0555 : 0666;
  m->attributes = (f->attribs & MSCAB_ATTRIB_RDONLY ? ARCHIVER_OS_READ_ONLY : 0) |
                  (f->attribs & MSCAB_ATTRIB_HIDDEN ? ARCHIVER_OS_HIDDEN : 0) |
                  (f->attribs & MSCAB_ATTRIB_SYSTEM ? ARCHIVER_OS_SYSTEM : 0);
  m->has_times = true;
  m->times.modification = dos_time(f);
  m->times.access = m->times.modification;
}

static int source_next(archiver_source *r, archiver_member *member, bool *fatal) {
  *fatal = false;
  if (r->cabinet == NULL) {
    r->cabinet = r->first;
    r->file = r->first->files;
  } else if (r->file != NULL) {
    r->file = r->file->next;
  }
  /* The set's members (joined to its first cabinet's), then those of each cabinet after it in
   * the file. */
  while (r->file == NULL && r->cabinet != NULL) {
    r->cabinet = r->cabinet == r->first ? r->rest : r->cabinet->next;
    if (r->cabinet != NULL) r->file = r->cabinet->files;
  }
  if (r->file == NULL) return ARCHIVER_SOURCE_END;
  describe(r->file, member);
  r->remaining = (int64_t)r->file->length;
  r->offset = 0;
  r->data_started = r->data_failed = false;
  return ARCHIVER_OK;
}

/* A set whose first or last cabinet names one that was not read is incomplete, and a cabinet
 * shorter than its header says is cut short, even where no member's data was lost. */
static int source_finish(archiver_source *r) {
  const char *before = neighbour_name(r->first, true), *after = neighbour_name(r->last, false);
  if (before != NULL || after != NULL) {
    fail(r, ARCHIVER_CANNOT_READ, "the cabinet set is incomplete: %s is missing",
         before != NULL ? before : after);
    return ARCHIVER_CANNOT_READ;
  }
  if (!any_cut_short(r)) return ARCHIVER_OK;
  fail(r, ARCHIVER_CANNOT_READ,
       "the archive is cut short: a cabinet is shorter than its header says");
  return ARCHIVER_CANNOT_READ;
}

static int64_t source_consumed(archiver_source *r) {
  (void)r;
  return -1;
}

static const char *source_message(archiver_source *r) { return r->text; }

/* A method libmspack knows: none, MSZIP, Quantum or LZX. */
static bool known_method(const struct mscabd_folder *folder) {
  switch (folder->comp_type & 0x000F) {
    case MSCAB_COMP_NONE:
    case MSCAB_COMP_MSZIP:
    case MSCAB_COMP_QUANTUM:
    case MSCAB_COMP_LZX:
      return true;
    default:
      return false;
  }
}

/* The failure of the decompressor, as extract() takes it. */
static int decoder_error(struct mscab_decompressor_p *self, int error) {
  return error == MSPACK_ERR_READ ? self->read_error : error;
}

/* A failure of the data: when the set's last cabinet names one after it that was not found,
 * that is the likelier cause. */
static void fail_data(archiver_source *r, int error) {
  fail_mspack(r, error);
  const char *next = neighbour_name(r->last, false);
  if (r->failure == ARCHIVER_CANNOT_READ && next != NULL) {
    char text[sizeof r->text];
    memcpy(text, r->text, sizeof text);
    fail(r, ARCHIVER_CANNOT_READ, "%s, or the next cabinet of the set (%s) is missing", text, next);
  }
}

/* Readies the folder's decompressor at the member's offset. */
static bool start_data(archiver_source *r) {
  struct mscab_decompressor_p *self = (struct mscab_decompressor_p *)r->decompressor;
  const struct mscabd_file *f = r->file;
  const struct mscabd_folder_p *folder = (const struct mscabd_folder_p *)f->folder;
  if (folder == NULL || folder->merge_prev) {
    fail(r, ARCHIVER_CANNOT_READ, "its data begins in a cabinet of the set that is missing");
    return false;
  }
  if (!known_method(f->folder)) {
    fail(r, ARCHIVER_UNSUPPORTED, "compression method %d not supported",
         f->folder->comp_type & 0x000F);
    return false;
  }
  const uint64_t decodable = (uint64_t)folder->base.num_blocks * CAB_BLOCKMAX;
  if ((uint64_t)f->offset + f->length > decodable ||
      (uint64_t)f->offset + f->length > CAB_LENGTHMAX) {
    fail(r, ARCHIVER_CANNOT_READ, "its data lies beyond its folder's blocks");
    return false;
  }
  struct mscabd_file empty = *f;
  empty.length = 0;
  int error = r->decompressor->extract(r->decompressor, &empty, (const char *)&r->sink);
  if (error == MSPACK_ERR_OK && self->d->offset != f->offset) {
    self->d->outfh = NULL;
    error = decoder_error(self, self->d->decompress(self->d->state, f->offset - self->d->offset));
  }
  if (error != MSPACK_ERR_OK) {
    fail_data(r, error);
    return false;
  }
  return true;
}

static int source_read(archiver_source *r, const void **block, size_t *length, int64_t *offset,
                       bool *fatal) {
  *fatal = false;
  if (r->file == NULL || r->data_failed)
    return r->failure != ARCHIVER_OK ? r->failure : ARCHIVER_INTERNAL;
  if (r->remaining == 0) return ARCHIVER_SOURCE_END;
  struct mscab_decompressor_p *self = (struct mscab_decompressor_p *)r->decompressor;
  if (!r->data_started) {
    r->data_started = true;
    if (!start_data(r)) {
      r->data_failed = true;
      return r->failure;
    }
  }
  const size_t piece = r->remaining < BLOCK_SIZE ? (size_t)r->remaining : BLOCK_SIZE;
  r->out = r->block;
  r->out_room = piece;
  self->d->outfh = (struct mspack_file *)&r->sink;
  const int error = decoder_error(self, self->d->decompress(self->d->state, (off_t)piece));
  self->d->outfh = NULL;
  if (error != MSPACK_ERR_OK || r->out_room != 0) {
    fail_data(r, error != MSPACK_ERR_OK ? error : MSPACK_ERR_DECRUNCH);
    /* A later member of this folder starts its decompressor again. */
    self->d->offset = (unsigned int)-1;
    r->data_failed = true;
    return r->failure;
  }
  *block = r->block;
  *length = piece;
  *offset = r->offset;
  r->offset += (int64_t)piece;
  r->remaining -= (int64_t)piece;
  return ARCHIVER_OK;
}

/* CAB has no encryption: no password. */
const archiver_source_type archiver_libmspack_source = {
    source_open,     source_next,    source_read,  source_finish,
    source_consumed, source_message, source_close, NULL};
