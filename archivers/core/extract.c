/* extract.c - one archive unpacked below a destination: each member checked, then written
 * through the OS layer; the first failure kept as the result. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/archive_end.h"
#include "core/internal.h"
#include "core/member_name.h"

#include "core/extraction.h"

/* The first failure is reported, except that damage to the archive outranks what went before
 * it: it is usually the cause. */
static void vfail(extraction *e, int code, const char *name, const char *format, va_list args) {
  bool first_read = code == ARCHIVER_CANNOT_READ && !e->read_failed;
  bool applies =
      e->result == ARCHIVER_OK || (code == ARCHIVER_CANNOT_READ && e->result == ARCHIVER_SKIPPED);
  if (!applies && !first_read) return;
  char text[MESSAGE_SIZE];
  int used = vsnprintf(text, sizeof text, format, args);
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

static void fail(extraction *e, int code, const char *name, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfail(e, code, name, format, args);
  va_end(args);
}

void archiver_fail(extraction *e, int code, const char *name, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfail(e, code, name, format, args);
  va_end(args);
}

static void stop(extraction *e) {
  if (!e->stop) e->stopped_at = e->member;
  e->stop = true;
}

static void fail_os(extraction *e, int code, const char *name, const char *what) {
  char why[128];
  archiver_os_last_error(why, sizeof why);
  fail(e, code, name, "%s (%s)", what, why);
}

static void on_created(void *context, const archiver_os_id *id) {
  extraction *e = context;
  archiver_id_entry *entry = archiver_id_find(&e->made, id, true);
  if (entry != NULL) entry->flags |= CREATED_FOLDER;
}

/* A folder's times are set whenever the walk leaves it: nothing is written into it until it is
 * entered again, and then it is left again later. */
static void on_leaving(void *context, archiver_os_folder *parent, const char *name,
                       const archiver_os_id *id) {
  extraction *e = context;
  archiver_id_entry *entry = archiver_id_find(&e->made, id, false);
  const archiver_os_times *times = entry == NULL ? NULL : archiver_id_times(&e->made, entry);
  if (times != NULL && (entry->flags & CREATED_FOLDER)) archiver_os_set_times(parent, name, times);
}

static bool is_own_file(extraction *e, const archiver_os_id *id) {
  archiver_id_entry *entry = archiver_id_find(&e->made, id, false);
  return entry != NULL && (entry->flags & WROTE_FILE);
}

/* A file or a symbolic link this call made: a later member of the same name may replace it. */
static bool is_own_entry(extraction *e, archiver_os_kind kind, const archiver_os_id *id) {
  archiver_id_entry *entry = archiver_id_find(&e->made, id, false);
  return entry != NULL && ((kind == ARCHIVER_OS_KIND_FILE && (entry->flags & WROTE_FILE)) ||
                           (kind == ARCHIVER_OS_KIND_LINK && (entry->flags & MADE_LINK)));
}

static void remember(extraction *e, const archiver_os_id *id, uint32_t flag) {
  archiver_id_entry *entry = archiver_id_find(&e->made, id, true);
  if (entry != NULL) entry->flags |= flag;
}

/* Whether `leaf` in `folder` is a file or link this call made under that very name: only such
 * an entry is an earlier copy of the same member. Windows matches "A.TXT" to "a.txt", which is
 * another member. */
static bool is_own_copy(extraction *e, archiver_os_folder *folder, const char *leaf,
                        archiver_os_kind kind, const archiver_os_id *id) {
  return is_own_entry(e, kind, id) && archiver_os_same_spelling(folder, leaf);
}

/* Removes the file or link at `leaf` when this call made it: a later member of the same name
 * takes its place. */
static bool remove_own_file(extraction *e, archiver_os_folder *folder, const char *leaf) {
  archiver_os_kind kind;
  archiver_os_id id;
  if (archiver_os_look(folder, leaf, &kind, &id) != ARCHIVER_OS_OK ||
      !is_own_copy(e, folder, leaf, kind, &id)) {
    return false;
  }
  return archiver_os_remove_file(folder, leaf, &id) == ARCHIVER_OS_OK;
}

/* Refuses the member when one of its first `count` components is a name this OS would not
 * keep as written, saying which and why; false when there is none. */
static bool fail_hazard(extraction *e, const char *name, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char *part = archiver_name_part(&e->parts, i);
    const char *why = archiver_os_name_hazard(part);
    if (why != NULL) {
      fail(e, ARCHIVER_SKIPPED, name, "refused: %s (%s)", why, part);
      return true;
    }
  }
  return false;
}

/* Reports a member refused because its name is taken, by the cause: a component this OS would
 * not keep as written, an entry this call made whose name differs only in case, or a name that
 * was there before. */
static void fail_taken(extraction *e, archiver_os_folder *folder, const char *name,
                       const char *otherwise) {
  const char *leaf = archiver_name_part(&e->parts, e->parts.count - 1);
  archiver_os_kind kind;
  archiver_os_id id;
  if (fail_hazard(e, name, e->parts.count)) return;
  if (folder != NULL && archiver_os_look(folder, leaf, &kind, &id) == ARCHIVER_OS_OK &&
      is_own_entry(e, kind, &id) && !archiver_os_same_spelling(folder, leaf)) {
    fail(e, ARCHIVER_SKIPPED, name,
         "refused: a member written before has the same name but for case");
  } else {
    fail(e, ARCHIVER_SKIPPED, name, "%s", otherwise);
  }
}

static bool convert_cp932(void *context, const char *text, size_t length, char *out, size_t size) {
  return archiver_os_cp932_to_utf8(context, text, length, out, size);
}

/* A name as the core takes it. LZH's 0xFF separators become '/' first: 0xFF is part of no
 * character in UTF-8 or CP932. Names the archive does not declare a charset for are then read
 * by member_name_read_undeclared where the row guesses (a CP932 character's 0x5C second byte
 * thus never separates), else kept as bytes; declared names are UTF-8 by now. NULL when out of
 * memory; valid until the next call for `slot`. */
static const char *member_name(extraction *e, const char *raw, archiver_name_charset charset,
                               int slot) {
  const archiver_name_rules *rules = &e->format->names;
  const bool guess = rules->guess_charset && charset == ARCHIVER_CHARSET_UNDECLARED;
  if (raw == NULL || (!guess && !rules->ff_separates)) return raw;
  const size_t length = strlen(raw);
  const size_t room = guess ? MEMBER_NAME_BUFFER_SIZE(length) : 0;
  name_buffer *buffer = &e->names[slot];
  if (room + length + 1 > buffer->capacity) {
    char *grown = realloc(buffer->text, room + length + 1);
    if (grown == NULL) return NULL;
    buffer->text = grown;
    buffer->capacity = room + length + 1;
  }
  char *source = buffer->text + room;
  memcpy(source, raw, length + 1);
  if (rules->ff_separates) {
    for (char *p = source; (p = strchr(p, '\xFF')) != NULL; ++p) *p = '/';
  }
  char *name = source;
  if (guess) {
    if (!member_name_is_multibyte_utf8(source, length) && e->cp932 == NULL && !e->cp932_missing) {
      e->cp932 = archiver_os_open_cp932();
      e->cp932_missing = e->cp932 == NULL;
    }
    size_t written;
    if (member_name_read_undeclared(source, length, e->cp932 ? convert_cp932 : NULL, e->cp932,
                                    rules->cp437_default, buffer->text, room,
                                    &written) == MEMBER_NAME_ESCAPED) {
      if (e->escaped++ == 0) {
        snprintf(e->first_escaped, sizeof e->first_escaped, "%s", buffer->text);
      }
    }
    name = buffer->text;
  }
  /* LZH keeps a link's target with the separators of its names: in UTF-8, as read now, each
   * '\' is one, and the kernel's is '/'. */
  if (slot == LINK_TARGET && rules->ff_separates && archiver_is_valid_utf8(name, strlen(name))) {
    for (char *p = name; (p = strchr(p, '\\')) != NULL; ++p) *p = '/';
  }
  return name;
}

const char *archiver_member_name(extraction *e, const archiver_member *member) {
  return member_name(e, member->name, member->charset, MEMBER_NAME);
}

/* The folder that holds the member, made when missing; NULL after reporting why not. */
static archiver_os_folder *parent_of(extraction *e, const char *name) {
  archiver_os_folder *folder;
  switch (archiver_cache_walk(&e->folders, &e->parts, e->parts.count - 1, true, 0777, &e->events,
                              &folder)) {
    case ARCHIVER_WALK_OK:
      return folder;
    case ARCHIVER_WALK_NOT_FOLDER:
      if (!fail_hazard(e, name, e->parts.count - 1))
        fail(e, ARCHIVER_SKIPPED, name, "refused: a folder on its way is a file or a link");
      return NULL;
    case ARCHIVER_WALK_NO_MEMORY:
      fail(e, ARCHIVER_INTERNAL, name, "out of memory");
      return NULL;
    default:
      fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot create a folder");
      return NULL;
  }
}

/* Whether `size` more bytes still leave the reserve free; reports when not. The free space is
 * asked for before the first write and then after each RESERVE_CHECK_BYTES written, so the
 * reserve may shrink by less than that between two looks. */
static bool room_for(extraction *e, archiver_os_folder *folder, size_t size, const char *name) {
  if (e->reserve == 0) return true;
  if (e->unchecked_bytes + size < RESERVE_CHECK_BYTES) {
    e->unchecked_bytes += size;
    return true;
  }
  uint64_t free_bytes;
  if (archiver_os_free_space(folder, &free_bytes) != ARCHIVER_OS_OK) return true;
  e->unchecked_bytes = 0;
  if (free_bytes >= e->reserve && free_bytes - e->reserve >= size) return true;
  fail(e, ARCHIVER_WRITE_FAILED, name,
       "stopped: the disk would have less than %llu MiB free (" ARCHIVER_RESERVE_VARIABLE ")",
       (unsigned long long)(e->reserve >> 20));
  stop(e);
  return false;
}

/* A failure of the source to give data: an encrypted member's is the password's. */
static void fail_data(extraction *e, int status, const char *name) {
  if (status == ARCHIVER_ENCRYPTED) {
    fail(e, status, name,
         e->password_given ? "wrong password: encrypted member not decrypted"
                           : "encrypted member not decrypted: no password given");
  } else {
    fail(e, status, name, "%s", e->format->source->message(e->source));
  }
}

/* Copies the member's data into `file`, or with no file only reads and checks it; false after
 * reporting a failure. Like libarchive's own writer, data past a declared size is dropped, and a
 * file whose last blocks are holes is extended to that size. */
bool archiver_copy_data(extraction *e, const archiver_member *m, archiver_os_folder *folder,
                        archiver_os_file *file, const char *name) {
  const int64_t size = m->size;
  int64_t end = 0;
  for (;;) {
    const void *block;
    size_t length;
    int64_t offset;
    bool fatal;
    int status = e->format->source->read(e->source, &block, &length, &offset, &fatal);
    if (status == ARCHIVER_SOURCE_END) break;
    if (status != ARCHIVER_OK) {
      fail_data(e, status, name);
      if (fatal) stop(e);
      return false;
    }
    if (size >= 0) {
      if (offset >= size) continue;
      if ((int64_t)length > size - offset) length = (size_t)(size - offset);
    }
    if (offset + (int64_t)length > end) end = offset + (int64_t)length;
    if (file == NULL) continue;
    const archiver_watch *watch = e->request->watch;
    if (watch != NULL && watch->cancel != NULL && *watch->cancel != 0) {
      fail(e, ARCHIVER_INTERNAL, name, "cancelled");
      stop(e);
      return false;
    }
    if (!room_for(e, folder, length, name)) return false;
    archiver_os_status written = archiver_os_write(file, block, length, offset);
    if (written != ARCHIVER_OS_OK) {
      fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot write");
      /* A full disk fails every member after this one too. */
      if (written == ARCHIVER_OS_NO_SPACE) stop(e);
      return false;
    }
    e->written += length;
    if (watch != NULL && watch->written != NULL) watch->written(watch->context, e->written);
  }
  if (size > end) {
    /* Only tar has holes at the end of a file; elsewhere missing data (a RAR volume that is
     * not there) is an error, not a file of zeros. */
    if (!e->format->sparse_files) {
      fail(e, ARCHIVER_CANNOT_READ, name, "member data incomplete");
      return false;
    }
    if (file != NULL && archiver_os_set_size(file, size) != ARCHIVER_OS_OK) {
      fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot write");
      return false;
    }
  }
  return true;
}

/* What becomes of a member whose name is taken by something this call did not write. */
typedef enum placing { PLACE_NEW, PLACE_OVER, PLACE_LEFT_OUT, PLACE_REFUSED } placing;

/* Where the member goes, by the caller's choice for existing names: its own leaf, a numbered
 * one (written into `numbered`), over a regular file that is there, or nowhere. Decided before
 * the data is read; the move itself never replaces anything but under PLACE_OVER. */
static placing place(extraction *e, archiver_os_folder *folder, const char *leaf, bool file,
                     char *numbered, size_t size, const char **chosen) {
  enum { MAX_NUMBER = 10000 };
  archiver_os_kind kind;
  archiver_os_id id;
  *chosen = leaf;
  if (archiver_os_look(folder, leaf, &kind, &id) != ARCHIVER_OS_OK) return PLACE_NEW;
  /* Windows finds "a.txt" under "A.TXT": that is another member's file, an existing name. */
  if (is_own_copy(e, folder, leaf, kind, &id)) return PLACE_NEW;
  switch (e->request->existing) {
    case ARCHIVER_EXISTING_SKIP:
      ++e->request->skipped;
      return PLACE_LEFT_OUT;
    case ARCHIVER_EXISTING_RENAME:
      for (unsigned n = 2; n < MAX_NUMBER && archiver_numbered_name(leaf, n, numbered, size); ++n) {
        if (archiver_os_look(folder, numbered, &kind, NULL) == ARCHIVER_OS_MISSING) {
          *chosen = numbered;
          return PLACE_NEW;
        }
      }
      return PLACE_REFUSED;
    case ARCHIVER_EXISTING_OVERWRITE:
      return file && kind == ARCHIVER_OS_KIND_FILE ? PLACE_OVER : PLACE_REFUSED;
    default:
      return PLACE_REFUSED;
  }
}

/* The leaf of the current member, placed; NULL when it goes nowhere (reported when refused). */
static const char *placed_leaf(extraction *e, archiver_os_folder *folder, bool file, char *numbered,
                               size_t size, placing *how, const char *name) {
  const char *leaf = archiver_name_part(&e->parts, e->parts.count - 1);
  *how = place(e, folder, leaf, file, numbered, size, &leaf);
  if (*how == PLACE_REFUSED) {
    fail_taken(e, folder, name,
               e->request->existing == ARCHIVER_EXISTING_OVERWRITE
                   ? "not overwritten: the name exists already and is no regular file"
                   : "not overwritten: the name exists already");
  }
  return *how == PLACE_NEW || *how == PLACE_OVER ? leaf : NULL;
}

static void write_file(extraction *e, const archiver_member *m, const char *name) {
  archiver_os_folder *folder = parent_of(e, name);
  if (folder == NULL) return;
  char numbered[MEMBER_LEAF_SIZE];
  placing how;
  const char *leaf = placed_leaf(e, folder, true, numbered, sizeof numbered, &how, name);
  if (leaf == NULL) return;
  archiver_os_id id;
  /* Written under a temporary name, and given its own only when complete. Only the permission
   * bits: never setuid, setgid or sticky. The umask applies. */
  archiver_os_file *file;
  if (archiver_os_create_partial(folder, m->mode & 0777, &file) != ARCHIVER_OS_OK) {
    fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot create");
    return;
  }
  if (!archiver_copy_data(e, m, folder, file, name)) {
    archiver_os_discard(file);
    return;
  }
  if (m->has_times) archiver_os_set_file_times(file, &m->times);
  if (archiver_os_file_id(file, &id) != ARCHIVER_OS_OK) {
    fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot write");
    archiver_os_discard(file);
    return;
  }
  /* The attributes come after the data, and with the zone once the file has its own name. */
  archiver_os_marks marks = {m->attributes, e->zone, e->zone_size, false};
  archiver_os_status status = how == PLACE_OVER ? archiver_os_publish_over(file, leaf, &marks)
                                                : archiver_os_publish(file, leaf, &marks);
  if (status == ARCHIVER_OS_EXISTS && remove_own_file(e, folder, leaf)) {
    status = archiver_os_publish(file, leaf, &marks);
  }
  if (marks.missed) ++e->unmarked;
  if (status != ARCHIVER_OS_OK) {
    if (status == ARCHIVER_OS_EXISTS) {
      fail_taken(e, folder, name, "not overwritten: the name exists already");
    } else {
      fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot write");
    }
    archiver_os_discard(file);
    return;
  }
  remember(e, &id, WROTE_FILE);
}

struct marked_folder {
  char *path; /* its components, joined by '/' (which no component holds) */
  archiver_os_id id;
  unsigned attributes;
};

/* Keeps the folder of the current member's name (the last walk's) for mark_folders. */
static bool remember_marked_folder(extraction *e, unsigned attributes) {
  if (e->marked_count == e->marked_capacity) {
    size_t capacity = e->marked_capacity == 0 ? 8 : 2 * e->marked_capacity;
    struct marked_folder *grown = realloc(e->marked_folders, capacity * sizeof *grown);
    if (grown == NULL) return false;
    e->marked_folders = grown;
    e->marked_capacity = capacity;
  }
  size_t length = 1;
  for (size_t i = 0; i < e->parts.count; ++i)
    length += strlen(archiver_name_part(&e->parts, i)) + 1;
  char *path = malloc(length);
  if (path == NULL) return false;
  size_t used = 0;
  for (size_t i = 0; i < e->parts.count; ++i) {
    const char *part = archiver_name_part(&e->parts, i);
    if (i > 0) path[used++] = '/';
    memcpy(path + used, part, strlen(part));
    used += strlen(part);
  }
  path[used] = '\0';
  e->marked_folders[e->marked_count++] =
      (struct marked_folder){path, *archiver_cache_top_id(&e->folders), attributes};
  return true;
}

/* Gives the folders kept by remember_marked_folder their attributes, deepest (latest) first,
 * each only while it is still the folder this call made. */
static void mark_folders(extraction *e) {
  static const archiver_name_rules joined = {0}; /* only '/' separates */
  for (size_t i = e->marked_count; i-- > 0;) {
    struct marked_folder *marked = &e->marked_folders[i];
    archiver_os_folder *parent;
    archiver_os_kind kind;
    archiver_os_id id;
    if (archiver_split_name(marked->path, &joined, &e->parts) != ARCHIVER_NAME_OK ||
        archiver_cache_walk(&e->folders, &e->parts, e->parts.count - 1, false, 0, &e->events,
                            &parent) != ARCHIVER_WALK_OK) {
      ++e->unmarked;
      continue;
    }
    const char *leaf = archiver_name_part(&e->parts, e->parts.count - 1);
    if (archiver_os_look(parent, leaf, &kind, &id) != ARCHIVER_OS_OK ||
        kind != ARCHIVER_OS_KIND_FOLDER || id.volume != marked->id.volume ||
        id.index != marked->id.index ||
        archiver_os_set_attributes(parent, leaf, marked->attributes) != ARCHIVER_OS_OK) {
      ++e->unmarked;
    }
  }
  for (size_t i = 0; i < e->marked_count; ++i) free(e->marked_folders[i].path);
  e->marked_count = 0;
}

static void make_folder(extraction *e, const archiver_member *m, const char *name) {
  if (parent_of(e, name) == NULL) return;
  /* The owner keeps full access so that the folder's members can still be written. */
  archiver_os_folder *folder;
  switch (archiver_cache_walk(&e->folders, &e->parts, e->parts.count, true, (m->mode & 0777) | 0700,
                              &e->events, &folder)) {
    case ARCHIVER_WALK_OK:
      break;
    case ARCHIVER_WALK_NOT_FOLDER:
      fail_taken(e, NULL, name, "refused: the name exists already and is no folder");
      return;
    case ARCHIVER_WALK_NO_MEMORY:
      fail(e, ARCHIVER_INTERNAL, name, "out of memory");
      return;
    default:
      fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot create a folder");
      return;
  }
  /* Set when the walk leaves it, and only on a folder this call made: folders that were there
   * before keep their times and attributes. */
  archiver_id_entry *made = archiver_id_find(&e->made, archiver_cache_top_id(&e->folders), false);
  if (made == NULL || !(made->flags & CREATED_FOLDER)) return;
  if (m->attributes != 0 && !remember_marked_folder(e, m->attributes)) {
    fail(e, ARCHIVER_INTERNAL, name, "out of memory");
    return;
  }
  if (!m->has_times) return;
  archiver_id_set_times(&e->made, made, &m->times);
}

static void make_symlink(extraction *e, const archiver_member *m, const char *name) {
  const char *target = member_name(e, m->link, m->charset, LINK_TARGET);
  if (target == NULL || target[0] == '\0') {
    fail(e, ARCHIVER_CANNOT_READ, name, "a link without a target");
    return;
  }
  if (!archiver_link_stays_inside(target, e->parts.count - 1, &e->format->names)) {
    fail(e, ARCHIVER_SKIPPED, name, "refused a link that leads out of the destination (-> %s)",
         target);
    return;
  }
  archiver_os_folder *folder = parent_of(e, name);
  if (folder == NULL) return;
  char numbered[MEMBER_LEAF_SIZE];
  placing how;
  const char *leaf = placed_leaf(e, folder, false, numbered, sizeof numbered, &how, name);
  if (leaf == NULL) return;
  archiver_os_status status = archiver_os_make_symlink(folder, leaf, target);
  if (status == ARCHIVER_OS_EXISTS && remove_own_file(e, folder, leaf)) {
    status = archiver_os_make_symlink(folder, leaf, target);
  }
  if (status == ARCHIVER_OS_EXISTS) {
    fail_taken(e, folder, name, "not overwritten: the name exists already");
    return;
  } else if (status != ARCHIVER_OS_OK) {
    fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot create a link");
    return;
  }
  /* Known by the link's own identity, so that a later copy of the member may replace it. */
  archiver_os_kind kind;
  archiver_os_id id;
  if (archiver_os_look(folder, leaf, &kind, &id) == ARCHIVER_OS_OK &&
      kind == ARCHIVER_OS_KIND_LINK) {
    remember(e, &id, MADE_LINK);
  }
  if (m->has_times) archiver_os_set_times(folder, leaf, &m->times);
}

/* A hard link may only join a file this very call wrote: never one outside, one that was there
 * before, or anything else. */
static void make_hard_link(extraction *e, const archiver_member *m, const char *name) {
  const char *target = member_name(e, m->link, m->charset, LINK_TARGET);
  archiver_os_folder *target_folder = NULL;
  archiver_os_kind kind;
  archiver_os_id id;
  bool own = false;
  if (target != NULL &&
      archiver_split_name(target, &e->format->names, &e->target_parts) == ARCHIVER_NAME_OK &&
      archiver_cache_walk(&e->targets, &e->target_parts, e->target_parts.count - 1, false, 0, NULL,
                          &target_folder) == ARCHIVER_WALK_OK) {
    const char *target_leaf = archiver_name_part(&e->target_parts, e->target_parts.count - 1);
    own = archiver_os_look(target_folder, target_leaf, &kind, &id) == ARCHIVER_OS_OK &&
          kind == ARCHIVER_OS_KIND_FILE && is_own_file(e, &id);
  }
  if (!own) {
    fail(e, ARCHIVER_SKIPPED, name, "refused a hard link to a file not extracted here (=> %s)",
         target == NULL ? "" : target);
    return;
  }
  /* A link to itself names a file that is there already. */
  if (archiver_same_parts(&e->parts, &e->target_parts)) return;
  archiver_os_folder *folder = parent_of(e, name);
  if (folder == NULL) return;
  char numbered[MEMBER_LEAF_SIZE];
  placing how;
  const char *leaf = placed_leaf(e, folder, false, numbered, sizeof numbered, &how, name);
  if (leaf == NULL) return;
  const char *target_leaf = archiver_name_part(&e->target_parts, e->target_parts.count - 1);
  archiver_os_status status = archiver_os_make_hard_link(target_folder, target_leaf, folder, leaf);
  if (status == ARCHIVER_OS_EXISTS && remove_own_file(e, folder, leaf)) {
    status = archiver_os_make_hard_link(target_folder, target_leaf, folder, leaf);
  }
  if (status == ARCHIVER_OS_EXISTS) {
    fail_taken(e, folder, name, "not overwritten: the name exists already");
  } else if (status != ARCHIVER_OS_OK) {
    fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot create a hard link");
  }
}

void archiver_extract_member(extraction *e, const archiver_member *m) {
  const char *name = member_name(e, m->name, m->charset, MEMBER_NAME);
  if (name == NULL) {
    fail(e, ARCHIVER_CANNOT_READ, NULL, "a member name cannot be read");
    return;
  }
  switch (archiver_split_name(name, &e->format->names, &e->parts)) {
    case ARCHIVER_NAME_OK:
      break;
    case ARCHIVER_NAME_DOTDOT:
      fail(e, ARCHIVER_SKIPPED, name, "refused a name that climbs out of the destination");
      return;
    case ARCHIVER_NAME_EMPTY:
      /* "./" or "/" is the destination itself, which exists by now. */
      if (m->type != ARCHIVER_MEMBER_FOLDER)
        fail(e, ARCHIVER_SKIPPED, name, "refused a member without a name");
      return;
    case ARCHIVER_NAME_NO_MEMORY:
      fail(e, ARCHIVER_INTERNAL, NULL, "out of memory");
      stop(e);
      return;
  }
  if (m->type != ARCHIVER_MEMBER_FOLDER && m->encrypted && !archiver_can_decrypt(e)) {
    fail(e, ARCHIVER_ENCRYPTED, name, "encrypted member not extracted");
    return;
  }
  const archiver_watch *watch = e->request->watch;
  if (watch != NULL && watch->member != NULL) watch->member(watch->context, name);
  switch (m->type) {
    case ARCHIVER_MEMBER_HARD_LINK:
      make_hard_link(e, m, name);
      break;
    case ARCHIVER_MEMBER_FOLDER:
      make_folder(e, m, name);
      break;
    case ARCHIVER_MEMBER_SYMLINK:
      make_symlink(e, m, name);
      break;
    case ARCHIVER_MEMBER_FILE:
      write_file(e, m, name);
      break;
    default:
      fail(e, ARCHIVER_SKIPPED, name, "refused a device, FIFO or socket");
      break;
  }
}

static void run(extraction *e) {
  int failures = 0;
  for (;; ++e->member) {
    if (e->stop) break;
    archiver_member member;
    bool fatal;
    int status = e->format->source->next(e->source, &member, &fatal);
    if (status == ARCHIVER_SOURCE_END) {
      e->ended = true;
      break;
    }
    if (status != ARCHIVER_OK) {
      archiver_fail_header(e, status);
      if (fatal || ++failures >= MAX_HEADER_FAILURES) break;
      continue;
    }
    ++e->members;
    if (e->request->mode == ARCHIVER_MODE_EXTRACT) {
      archiver_extract_member(e, &member);
    } else {
      archiver_list_or_test_member(e, &member);
    }
  }
}

void archiver_fail_header(extraction *e, int code) {
  fail(e, code, NULL, "%s", e->format->source->message(e->source));
}

/* The disk reserve: the environment's number of bytes (with K, M or G), else the default. */
uint64_t archiver_disk_reserve(void) {
  const char *text = getenv(ARCHIVER_RESERVE_VARIABLE);
  if (text == NULL || text[0] < '0' || text[0] > '9') return ARCHIVER_DEFAULT_RESERVE;
  char *end;
  unsigned long long value = strtoull(text, &end, 10);
  static const struct {
    char suffix;
    unsigned shift;
  } units[] = {{'\0', 0}, {'K', 10}, {'k', 10}, {'M', 20}, {'m', 20}, {'G', 30}, {'g', 30}};
  for (size_t i = 0; i < sizeof units / sizeof units[0]; ++i) {
    if (end[0] == units[i].suffix && (end[0] == '\0' || end[1] == '\0')) {
      if (value > (UINT64_MAX >> units[i].shift)) return UINT64_MAX;
      return (uint64_t)value << units[i].shift;
    }
  }
  return ARCHIVER_DEFAULT_RESERVE;
}

static void write_message(char *message, size_t size, const char *text) {
  if (message == NULL || size == 0) return;
  snprintf(message, size, "%s", text);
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

/* The format's end mark, for readers that take a cut archive for a whole one; in a volume set
 * read from its first volume, every volume's. */
static void check_end_mark(extraction *e) {
  enum { MAX_VOLUMES = 10000 };
  archive_end_check check = e->format->end_check;
  if (check == NULL) return;
  archive_end_verdict verdict =
      check_file(check, e->archive_path, e->format->source->consumed(e->source));
  if (verdict != ARCHIVE_END_READ_FAILED && verdict != ARCHIVE_END_CUT_SHORT &&
      e->format->volume_sets && archiver_is_first_rar_volume(e->archive_path)) {
    char *next = archiver_next_rar_volume(e->archive_path);
    for (int count = 1; next != NULL && count < MAX_VOLUMES && archiver_os_is_regular_file(next);
         ++count) {
      verdict = check_file(check, next, 0);
      if (verdict == ARCHIVE_END_READ_FAILED || verdict == ARCHIVE_END_CUT_SHORT) break;
      char *after = archiver_next_rar_volume(next);
      free(next);
      next = after;
    }
    free(next);
  }
  if (verdict == ARCHIVE_END_CUT_SHORT) {
    fail(e, ARCHIVER_CANNOT_READ, NULL, "the archive is cut short: its end is missing");
  } else if (verdict == ARCHIVE_END_READ_FAILED) {
    fail(e, ARCHIVER_CANNOT_READ, NULL, "cannot read the archive");
  }
}

/* After the source's last member: its own checks, an empty archive the format never has, and
 * the format's end mark. */
static void check_end(extraction *e) {
  int status = e->format->source->finish(e->source);
  if (status != ARCHIVER_OK) fail(e, status, NULL, "%s", e->format->source->message(e->source));
  if (e->members == 0 && e->format->empty == ARCHIVER_EMPTY_NEVER) {
    fail(e, ARCHIVER_CANNOT_READ, NULL,
         "no member found: a later volume of a set given alone, or a damaged archive");
  }
  check_end_mark(e);
}

/* Adds `note` to the message, after the failure it may hold. */
static void append_note(extraction *e, const char *note) {
  size_t used = strlen(e->message);
  if (used == 0) {
    snprintf(e->message, sizeof e->message, "%s", note);
  } else if (used + 2 < sizeof e->message) {
    snprintf(e->message + used, sizeof e->message - used, "; %s", note);
  }
}

static void note_escaped_names(extraction *e) {
  if (e->escaped == 0) return;
  char note[256];
  snprintf(note, sizeof note,
           "%lu name(s) valid in no charset written escaped (bytes as %%XX), first: %s", e->escaped,
           e->first_escaped);
  append_note(e, note);
}

/* The Win32 libraries, the only ones with marks, extract on one thread: this path's note is
 * the only one. */
static void note_unmarked(extraction *e) {
  if (e->unmarked == 0) return;
  char note[160];
  snprintf(note, sizeof note,
           "%lu file(s) or folder(s) written without the archive's zone or their attributes "
           "(the file system keeps no streams or attributes)",
           e->unmarked);
  append_note(e, note);
}

/* --- The call ---------------------------------------------------------------------------- */

int archiver_extract(const archiver_format *format, const char *archive, const char *destination,
                     char *message, size_t message_size) {
  return archiver_run(format, archive, destination, message, message_size, NULL);
}

int archiver_extract_watched(const archiver_format *format, const char *archive,
                             const char *destination, char *message, size_t message_size,
                             const archiver_watch *watch) {
  archiver_request request = {.watch = watch};
  return archiver_run(format, archive, destination, message, message_size, &request);
}

int archiver_run(const archiver_format *format, const char *archive, const char *destination,
                 char *message, size_t message_size, archiver_request *request) {
  if (request != NULL && request->mode != ARCHIVER_MODE_EXTRACT) {
    return archiver_run_into(format, archive, NULL, message, message_size, request);
  }
  if (format == NULL || archive == NULL || destination == NULL) {
    write_message(message, message_size, "bad call");
    return ARCHIVER_BAD_COMMAND_LINE;
  }
  archiver_os_folder *root;
  if (archiver_os_open_destination(destination, &root) != ARCHIVER_OS_OK) {
    write_message(message, message_size, "cannot create the destination");
    return ARCHIVER_WRITE_FAILED;
  }
  int result = archiver_run_into(format, archive, root, message, message_size, request);
  archiver_os_close_folder(root);
  return result;
}

int archiver_extract_into(const archiver_format *format, const char *archive,
                          archiver_os_folder *destination, char *message, size_t message_size) {
  return archiver_run_into(format, archive, destination, message, message_size, NULL);
}

/* What a call is asked when the caller asks nothing. Never written: its policy skips nothing. */
static archiver_request no_request;

bool archiver_can_decrypt(const extraction *e) {
  return e->format->decrypts && e->format->source->set_password != NULL &&
         e->request->password.ask != NULL;
}

/* The caller's password, remembered as given so that a failure can say "wrong password". */
static int ask_password(void *context, char *buffer, size_t size) {
  extraction *e = context;
  e->password_given = e->request->password.ask(e->request->password.context, buffer, size) != 0;
  return e->password_given;
}

static int finish_call(extraction *e, archiver_os_names *names, char *message,
                       size_t message_size) {
  if (e->ended) check_end(e);
  archiver_extraction_close(e);
  e->format->source->close(e->source);
  archiver_os_end_utf8_names(names);
  note_escaped_names(e);
  note_unmarked(e);
  write_message(message, message_size, e->message);
  return e->result;
}

int archiver_run_into(const archiver_format *format, const char *archive,
                      archiver_os_folder *destination, char *message, size_t message_size,
                      archiver_request *request) {
  if (request == NULL) request = &no_request;
  const bool writes = request->mode == ARCHIVER_MODE_EXTRACT;
  if (format == NULL || archive == NULL || (writes && destination == NULL)) {
    write_message(message, message_size, "bad call");
    return ARCHIVER_BAD_COMMAND_LINE;
  }
  /* First, so that it ends last, after the reader and its converters are gone. */
  archiver_os_names *names = archiver_os_begin_utf8_names();
  extraction e;
  archiver_extraction_init(&e, format, archive);
  e.request = request;
  char why[160];
  int status = format->source->open(format, archive, &e.source, why, sizeof why);
  if (status != ARCHIVER_OK) {
    char text[sizeof why + 32];
    snprintf(text, sizeof text, "cannot open the archive%s%s", why[0] ? ": " : "", why);
    write_message(message, message_size, text);
    archiver_os_end_utf8_names(names);
    return status;
  }
  if (archiver_can_decrypt(&e)) {
    const archiver_password asked = {&e, ask_password};
    format->source->set_password(e.source, &asked);
  }
  if (!writes) {
    run(&e);
    return finish_call(&e, names, message, message_size);
  }
  if (!archiver_extraction_open(&e, destination)) {
    format->source->close(e.source);
    write_message(message, message_size, "cannot create the destination");
    archiver_os_end_utf8_names(names);
    return ARCHIVER_WRITE_FAILED;
  }
  /* Members of a large ZIP are shared out to several threads when that gives the same (never
   * when one is encrypted: parallel.c looks); not when a name may be taken already, or the
   * callbacks want the calling thread. */
  int result = request->existing != ARCHIVER_EXISTING_REFUSE ||
                       (request->watch != NULL && request->watch->one_thread)
                   ? -1
                   : archiver_extract_parallel(&e, destination, message, message_size);
  if (result >= 0) {
    archiver_extraction_close(&e);
    format->source->close(e.source);
    archiver_os_end_utf8_names(names);
    return result;
  }
  if (e.result == ARCHIVER_OK) run(&e);
  return finish_call(&e, names, message, message_size);
}

void archiver_extraction_init(extraction *e, const archiver_format *format, const char *archive) {
  memset(e, 0, sizeof *e);
  e->format = format;
  e->archive_path = archive;
  e->reserve = archiver_disk_reserve();
  e->unchecked_bytes = RESERVE_CHECK_BYTES;
  e->events = (archiver_folder_events){on_created, on_leaving, e};
  e->request = &no_request;
}

bool archiver_extraction_open(extraction *e, archiver_os_folder *destination) {
  archiver_os_folder *folder = NULL, *again = NULL;
  if (archiver_os_duplicate_folder(destination, &folder) != ARCHIVER_OS_OK ||
      archiver_os_duplicate_folder(destination, &again) != ARCHIVER_OS_OK) {
    archiver_os_close_folder(folder);
    return false;
  }
  bool cached = archiver_cache_init(&e->folders, folder);
  if (!archiver_cache_init(&e->targets, again) || !cached) {
    e->result = ARCHIVER_INTERNAL;
    snprintf(e->message, sizeof e->message, "out of memory");
  }
  const char *zone_setting = getenv(ARCHIVER_ZONE_VARIABLE);
  if (zone_setting == NULL || strcmp(zone_setting, "0") != 0) {
    archiver_os_read_zone(e->archive_path, &e->zone, &e->zone_size);
  }
  return true;
}

void archiver_extraction_close(extraction *e) {
  mark_folders(e);
  free(e->marked_folders);
  e->marked_folders = NULL;
  e->marked_count = e->marked_capacity = 0;
  free(e->zone);
  e->zone = NULL;
  /* Leaving every folder sets the times of those this call made. */
  archiver_cache_free(&e->folders, &e->events);
  archiver_cache_free(&e->targets, NULL);
  archiver_id_free(&e->made);
  archiver_free_name_parts(&e->parts);
  archiver_free_name_parts(&e->target_parts);
  for (int slot = MEMBER_NAME; slot <= LINK_TARGET; ++slot) {
    free(e->names[slot].text);
    e->names[slot] = (name_buffer){NULL, 0};
  }
  free(e->listed.text);
  e->listed = (name_buffer){NULL, 0};
  archiver_os_close_cp932(e->cp932);
  e->cp932 = NULL;
}

int archiver_probe(const archiver_format *format, const char *archive) {
  if (format == NULL || archive == NULL) return ARCHIVER_BAD_COMMAND_LINE;
  archiver_os_names *names = archiver_os_begin_utf8_names();
  archiver_source *source;
  char why[8];
  int status = format->source->open(format, archive, &source, why, sizeof why);
  if (status == ARCHIVER_OK) {
    archiver_member member;
    bool fatal;
    int read = format->source->next(source, &member, &fatal);
    if (read != ARCHIVER_OK && read != ARCHIVER_SOURCE_END) status = read;
    format->source->close(source);
  }
  archiver_os_end_utf8_names(names);
  return status;
}
