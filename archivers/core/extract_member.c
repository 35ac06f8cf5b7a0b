/* extract_member.c - one member written below the destination: its name checked, then its
 * file (data copied under a temporary name, published when complete) or its folder, whose
 * attributes wait for the end of the call. Links are links.c. */
#include <stdlib.h>

#include "core/extraction.h"

/* --- Data -------------------------------------------------------------------------------- */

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
  archiver_fail(e, ARCHIVER_WRITE_FAILED, name,
                "stopped: the disk would have less than %llu MiB free (" ARCHIVER_RESERVE_VARIABLE
                ")",
                (unsigned long long)(e->reserve >> 20));
  archiver_stop(e);
  return false;
}

/* A failure of the source to give data: an encrypted member's is the password's. */
static void fail_data(extraction *e, int status, const char *name) {
  if (status == ARCHIVER_ENCRYPTED) {
    archiver_fail(e, status, name,
                  e->password_given ? "wrong password: encrypted member not decrypted"
                                    : "encrypted member not decrypted: no password given");
  } else {
    archiver_fail(e, status, name, "%s", e->format->source->message(e->source));
  }
}

/* Like libarchive's own writer, data past a declared size is dropped, and a file whose last
 * blocks are holes is extended to that size. */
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
      if (fatal) archiver_stop(e);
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
      archiver_fail(e, ARCHIVER_INTERNAL, name, "cancelled");
      archiver_stop(e);
      return false;
    }
    if (!room_for(e, folder, length, name)) return false;
    archiver_os_status written = archiver_os_write(file, block, length, offset);
    if (written != ARCHIVER_OS_OK) {
      archiver_fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot write");
      /* A full disk fails every member after this one too. */
      if (written == ARCHIVER_OS_NO_SPACE) archiver_stop(e);
      return false;
    }
    e->written += length;
    if (watch != NULL && watch->written != NULL) watch->written(watch->context, e->written);
  }
  if (size > end) {
    /* Only tar has holes at the end of a file; elsewhere missing data (a RAR volume that is
     * not there) is an error, not a file of zeros. */
    if (!e->format->sparse_files) {
      archiver_fail(e, ARCHIVER_CANNOT_READ, name, "member data incomplete");
      return false;
    }
    if (file != NULL && archiver_os_set_size(file, size) != ARCHIVER_OS_OK) {
      archiver_fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot write");
      return false;
    }
  }
  return true;
}

/* --- Files ------------------------------------------------------------------------------- */

static void write_file(extraction *e, const archiver_member *m, const char *name) {
  placed at;
  if (!archiver_place(e, name, true, &at)) return;
  archiver_os_id id;
  /* Written under a temporary name, and given its own only when complete. Only the permission
   * bits: never setuid, setgid or sticky. The umask applies. */
  archiver_os_file *file;
  if (archiver_os_create_partial(at.folder, m->mode & 0777, &file) != ARCHIVER_OS_OK) {
    archiver_fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot create");
    return;
  }
  if (!archiver_copy_data(e, m, at.folder, file, name)) {
    archiver_os_discard(file);
    return;
  }
  if (m->has_times) archiver_os_set_file_times(file, &m->times);
  if (archiver_os_file_id(file, &id) != ARCHIVER_OS_OK) {
    archiver_fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot write");
    archiver_os_discard(file);
    return;
  }
  /* The attributes come after the data, and with the zone once the file has its own name. */
  archiver_os_marks marks = {m->attributes, e->zone, e->zone_size, false};
  archiver_os_status status = at.how == PLACE_OVER ? archiver_os_publish_over(file, at.leaf, &marks)
                                                   : archiver_os_publish(file, at.leaf, &marks);
  if (status == ARCHIVER_OS_EXISTS && archiver_remove_own_file(e, at.folder, at.leaf)) {
    status = archiver_os_publish(file, at.leaf, &marks);
  }
  if (marks.missed) ++e->unmarked;
  if (!archiver_made(e, &at, status, name, "cannot write")) {
    archiver_os_discard(file);
    return;
  }
  archiver_remember(e, &id, WROTE_FILE);
}

/* --- Folders ----------------------------------------------------------------------------- */

struct marked_folder {
  char *path; /* its components, joined by '/' (which no component holds) */
  archiver_os_id id;
  unsigned attributes;
};

/* Keeps the folder of the current member's name (the last walk's) for archiver_mark_folders. */
static bool remember_marked_folder(extraction *e, unsigned attributes) {
  if (e->marked_count == e->marked_capacity) {
    size_t capacity = e->marked_capacity == 0 ? 8 : 2 * e->marked_capacity;
    struct marked_folder *grown = realloc(e->marked_folders, capacity * sizeof *grown);
    if (grown == NULL) return false;
    e->marked_folders = grown;
    e->marked_capacity = capacity;
  }
  char *path = NULL;
  size_t capacity = 0;
  if (archiver_join_parts(&e->parts, &path, &capacity) == NULL) return false;
  e->marked_folders[e->marked_count++] =
      (struct marked_folder){path, *archiver_cache_top_id(&e->folders), attributes};
  return true;
}

/* Deepest (latest) first, each only while it is still the folder this call made. */
void archiver_mark_folders(extraction *e) {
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
  free(e->marked_folders);
  e->marked_folders = NULL;
  e->marked_count = e->marked_capacity = 0;
}

static void make_folder(extraction *e, const archiver_member *m, const char *name) {
  if (archiver_parent_of(e, name) == NULL) return;
  /* The owner keeps full access so that the folder's members can still be written. */
  archiver_os_folder *folder;
  switch (archiver_cache_walk(&e->folders, &e->parts, e->parts.count, true, (m->mode & 0777) | 0700,
                              &e->events, &folder)) {
    case ARCHIVER_WALK_OK:
      break;
    case ARCHIVER_WALK_NOT_FOLDER:
      archiver_fail_taken(e, NULL, name, "refused: the name exists already and is no folder");
      return;
    case ARCHIVER_WALK_NO_MEMORY:
      archiver_fail(e, ARCHIVER_INTERNAL, name, "out of memory");
      return;
    default:
      archiver_fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot create a folder");
      return;
  }
  /* Set when the walk leaves it, and only on a folder this call made: folders that were there
   * before keep their times and attributes. */
  archiver_id_entry *made = archiver_id_find(&e->made, archiver_cache_top_id(&e->folders), false);
  if (made == NULL || !(made->flags & CREATED_FOLDER)) return;
  if (m->attributes != 0 && !remember_marked_folder(e, m->attributes)) {
    archiver_fail(e, ARCHIVER_INTERNAL, name, "out of memory");
    return;
  }
  if (!m->has_times) return;
  archiver_id_set_times(&e->made, made, &m->times);
}

/* --- The member -------------------------------------------------------------------------- */

void archiver_extract_member(extraction *e, const archiver_member *m) {
  const char *name = archiver_member_name(e, m);
  if (name == NULL) {
    archiver_fail(e, ARCHIVER_CANNOT_READ, NULL, "a member name cannot be read");
    return;
  }
  switch (archiver_split_name(name, &e->format->names, &e->parts)) {
    case ARCHIVER_NAME_OK:
      break;
    case ARCHIVER_NAME_DOTDOT:
      archiver_fail(e, ARCHIVER_SKIPPED, name, "refused a name that climbs out of the destination");
      return;
    case ARCHIVER_NAME_EMPTY:
      /* "./" or "/" is the destination itself, which exists by now. */
      if (m->type != ARCHIVER_MEMBER_FOLDER)
        archiver_fail(e, ARCHIVER_SKIPPED, name, "refused a member without a name");
      return;
    case ARCHIVER_NAME_NO_MEMORY:
      archiver_fail(e, ARCHIVER_INTERNAL, NULL, "out of memory");
      archiver_stop(e);
      return;
  }
  if (m->type != ARCHIVER_MEMBER_FOLDER && m->encrypted && !archiver_can_decrypt(e)) {
    archiver_fail(e, ARCHIVER_ENCRYPTED, name, "encrypted member not extracted");
    return;
  }
  const archiver_watch *watch = e->request->watch;
  if (watch != NULL && watch->member != NULL) watch->member(watch->context, name);
  switch (m->type) {
    case ARCHIVER_MEMBER_HARD_LINK:
      archiver_make_hard_link(e, m, name);
      break;
    case ARCHIVER_MEMBER_FOLDER:
      make_folder(e, m, name);
      break;
    case ARCHIVER_MEMBER_SYMLINK:
      archiver_make_symlink(e, m, name);
      break;
    case ARCHIVER_MEMBER_FILE:
      write_file(e, m, name);
      break;
    default:
      archiver_fail(e, ARCHIVER_SKIPPED, name, "refused a device, FIFO or socket");
      break;
  }
}
