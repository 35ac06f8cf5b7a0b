/* extract.c - one archive unpacked below a destination: each member checked, then written
 * through the OS layer; the first failure kept as the result. */
#include <archive.h>
#include <archive_entry.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/extraction.h"

/* The first failure is reported, except that damage to the archive outranks what went before
 * it: it is usually the cause. */
static void fail(extraction *e, int code, const char *name, const char *format, ...) {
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

static void remember_file(extraction *e, const archiver_os_id *id) {
  archiver_id_entry *entry = archiver_id_find(&e->made, id, true);
  if (entry != NULL) entry->flags |= WROTE_FILE;
}

/* Removes the file at `leaf` when this call wrote it: a later member of the same name takes its
 * place. */
static bool remove_own_file(extraction *e, archiver_os_folder *folder, const char *leaf) {
  archiver_os_kind kind;
  archiver_os_id id;
  if (archiver_os_look(folder, leaf, &kind, &id) != ARCHIVER_OS_OK ||
      kind != ARCHIVER_OS_KIND_FILE || !is_own_file(e, &id)) {
    return false;
  }
  return archiver_os_remove_file(folder, leaf, &id) == ARCHIVER_OS_OK;
}

/* libarchive's UTF-8 form of a name where it has one (on every OS), else its bytes as read. */
static const char *utf8_or_raw(const char *utf8, const char *raw) {
  return utf8 != NULL ? utf8 : raw;
}

/* RAR 4 names without the Unicode flag that are not UTF-8 are read as CP932. */
static const char *member_name(extraction *e, const char *raw) {
  if (raw == NULL || !e->format->cp932_fallback || archiver_is_valid_utf8(raw, strlen(raw))) {
    return raw;
  }
  if (e->cp932 == NULL && !e->cp932_missing) {
    e->cp932 = archiver_os_open_cp932();
    e->cp932_missing = e->cp932 == NULL;
  }
  if (e->cp932 == NULL) return raw;
  const size_t length = strlen(raw);
  const size_t needed = 2 * (length * 3 + 4);
  if (needed > e->converted_capacity) {
    char *grown = realloc(e->converted, needed);
    if (grown == NULL) return raw;
    e->converted = grown;
    e->converted_capacity = needed;
  }
  char *sjis = e->converted + needed / 2;
  memcpy(sjis, raw, length + 1);
  archiver_restore_shift_jis_backslashes(sjis);
  if (!archiver_os_cp932_to_utf8(e->cp932, sjis, length, e->converted, needed / 2)) return raw;
  return e->converted;
}

static void entry_times(struct archive_entry *entry, archiver_os_times *times) {
  times->modification.seconds = archive_entry_mtime(entry);
  times->modification.nanoseconds = (int32_t)archive_entry_mtime_nsec(entry);
  if (archive_entry_atime_is_set(entry)) {
    times->access.seconds = archive_entry_atime(entry);
    times->access.nanoseconds = (int32_t)archive_entry_atime_nsec(entry);
  } else {
    times->access = times->modification;
  }
}

/* The folder that holds the member, made when missing; NULL after reporting why not. */
static archiver_os_folder *parent_of(extraction *e, const char *name) {
  archiver_os_folder *folder;
  switch (archiver_cache_walk(&e->folders, &e->parts, e->parts.count - 1, true, 0777, &e->events,
                              &folder)) {
    case ARCHIVER_WALK_OK:
      return folder;
    case ARCHIVER_WALK_NOT_FOLDER:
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

/* Copies the member's data into `file`; false after reporting a failure. Like libarchive's own
 * writer, data past a declared size is dropped, and a file whose last blocks are holes is
 * extended to that size. */
static bool copy_data(extraction *e, struct archive_entry *entry, archiver_os_folder *folder,
                      archiver_os_file *file, const char *name) {
  const int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
  int64_t end = 0;
  for (;;) {
    const void *block;
    size_t length;
    la_int64_t offset;
    int status = archive_read_data_block(e->reader, &block, &length, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      fail(e, archiver_classify_read_error(e->reader, entry), name, "%s",
           archive_error_string(e->reader) ? archive_error_string(e->reader) : "unknown error");
      if (status == ARCHIVE_FATAL) stop(e);
      return false;
    }
    if (size >= 0) {
      if (offset >= size) continue;
      if ((int64_t)length > size - offset) length = (size_t)(size - offset);
    }
    if (!room_for(e, folder, length, name)) return false;
    archiver_os_status written = archiver_os_write(file, block, length, offset);
    if (written != ARCHIVER_OS_OK) {
      fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot write");
      /* A full disk fails every member after this one too. */
      if (written == ARCHIVER_OS_NO_SPACE) e->stop = true;
      return false;
    }
    if (offset + (int64_t)length > end) end = offset + (int64_t)length;
  }
  if (size > end) {
    /* Only tar has holes at the end of a file; elsewhere missing data (a RAR volume that is
     * not there) is an error, not a file of zeros. */
    if (!e->format->sparse_files) {
      fail(e, ARCHIVER_CANNOT_READ, name, "member data incomplete");
      return false;
    }
    if (archiver_os_set_size(file, size) != ARCHIVER_OS_OK) {
      fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot write");
      return false;
    }
  }
  return true;
}

static void write_file(extraction *e, struct archive_entry *entry, const char *name) {
  archiver_os_folder *folder = parent_of(e, name);
  if (folder == NULL) return;
  const char *leaf = archiver_name_part(&e->parts, e->parts.count - 1);
  /* Refused before its data is read: a name taken by anything but this call's own file. */
  archiver_os_kind kind;
  archiver_os_id id;
  if (archiver_os_look(folder, leaf, &kind, &id) == ARCHIVER_OS_OK &&
      (kind != ARCHIVER_OS_KIND_FILE || !is_own_file(e, &id))) {
    fail(e, ARCHIVER_SKIPPED, name, "not overwritten: the name exists already");
    return;
  }
  /* Written under a temporary name, and given its own only when complete. Only the permission
   * bits: never setuid, setgid or sticky. The umask applies. */
  archiver_os_file *file;
  if (archiver_os_create_partial(folder, archive_entry_perm(entry) & 0777, &file) !=
      ARCHIVER_OS_OK) {
    fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot create");
    return;
  }
  if (!copy_data(e, entry, folder, file, name)) {
    archiver_os_discard(file);
    return;
  }
  if (archive_entry_mtime_is_set(entry)) {
    archiver_os_times times;
    entry_times(entry, &times);
    archiver_os_set_file_times(file, &times);
  }
  if (archiver_os_file_id(file, &id) != ARCHIVER_OS_OK) {
    fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot write");
    archiver_os_discard(file);
    return;
  }
  archiver_os_status status = archiver_os_publish(file, leaf);
  if (status == ARCHIVER_OS_EXISTS && remove_own_file(e, folder, leaf)) {
    status = archiver_os_publish(file, leaf);
  }
  if (status != ARCHIVER_OS_OK) {
    if (status == ARCHIVER_OS_EXISTS) {
      fail(e, ARCHIVER_SKIPPED, name, "not overwritten: the name exists already");
    } else {
      fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot write");
    }
    archiver_os_discard(file);
    return;
  }
  remember_file(e, &id);
}

static void make_folder(extraction *e, struct archive_entry *entry, const char *name) {
  if (parent_of(e, name) == NULL) return;
  /* The owner keeps full access so that the folder's members can still be written. */
  archiver_os_folder *folder;
  switch (archiver_cache_walk(&e->folders, &e->parts, e->parts.count, true,
                              (archive_entry_perm(entry) & 0777) | 0700, &e->events, &folder)) {
    case ARCHIVER_WALK_OK:
      break;
    case ARCHIVER_WALK_NOT_FOLDER:
      fail(e, ARCHIVER_SKIPPED, name, "refused: the name exists already and is no folder");
      return;
    case ARCHIVER_WALK_NO_MEMORY:
      fail(e, ARCHIVER_INTERNAL, name, "out of memory");
      return;
    default:
      fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot create a folder");
      return;
  }
  /* Set when the walk leaves it, and only on a folder this call made: folders that were there
   * before keep their times. */
  if (!archive_entry_mtime_is_set(entry)) return;
  archiver_id_entry *made = archiver_id_find(&e->made, archiver_cache_top_id(&e->folders), false);
  if (made == NULL || !(made->flags & CREATED_FOLDER)) return;
  archiver_os_times times;
  entry_times(entry, &times);
  archiver_id_set_times(&e->made, made, &times);
}

static void make_symlink(extraction *e, struct archive_entry *entry, const char *name) {
  const char *target =
      member_name(e, utf8_or_raw(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry)));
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
  const char *leaf = archiver_name_part(&e->parts, e->parts.count - 1);
  archiver_os_status status = archiver_os_make_symlink(folder, leaf, target);
  if (status == ARCHIVER_OS_EXISTS && remove_own_file(e, folder, leaf)) {
    status = archiver_os_make_symlink(folder, leaf, target);
  }
  if (status == ARCHIVER_OS_EXISTS) {
    fail(e, ARCHIVER_SKIPPED, name, "not overwritten: the name exists already");
  } else if (status != ARCHIVER_OS_OK) {
    fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot create a link");
  } else if (archive_entry_mtime_is_set(entry)) {
    archiver_os_times times;
    entry_times(entry, &times);
    archiver_os_set_times(folder, leaf, &times);
  }
}

/* A hard link may only join a file this very call wrote: never one outside, one that was there
 * before, or anything else. */
static void make_hard_link(extraction *e, struct archive_entry *entry, const char *name) {
  const char *target = member_name(
      e, utf8_or_raw(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry)));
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
  const char *leaf = archiver_name_part(&e->parts, e->parts.count - 1);
  const char *target_leaf = archiver_name_part(&e->target_parts, e->target_parts.count - 1);
  archiver_os_status status = archiver_os_make_hard_link(target_folder, target_leaf, folder, leaf);
  if (status == ARCHIVER_OS_EXISTS && remove_own_file(e, folder, leaf)) {
    status = archiver_os_make_hard_link(target_folder, target_leaf, folder, leaf);
  }
  if (status == ARCHIVER_OS_EXISTS) {
    fail(e, ARCHIVER_SKIPPED, name, "not overwritten: the name exists already");
  } else if (status != ARCHIVER_OS_OK) {
    fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot create a hard link");
  }
}

void archiver_extract_entry(extraction *e, struct archive_entry *entry, bool bare) {
  const char *name;
  char stem[256];
  if (bare) {
    /* A bare stream carries no usable name: it is named after the archive. */
    if (!archiver_stem_of_archive(e->archive_path, stem, sizeof stem)) {
      fail(e, ARCHIVER_WRITE_FAILED, stem, "no usable name for the unpacked stream");
      return;
    }
    name = stem;
  } else {
    name = member_name(
        e, utf8_or_raw(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry)));
    if (name == NULL) {
      fail(e, ARCHIVER_CANNOT_READ, NULL, "a member name cannot be read");
      return;
    }
  }
  static const archiver_name_rules unix_names = {false, false};
  const unsigned type = (unsigned)archive_entry_filetype(entry);
  switch (archiver_split_name(name, bare ? &unix_names : &e->format->names, &e->parts)) {
    case ARCHIVER_NAME_OK:
      break;
    case ARCHIVER_NAME_DOTDOT:
      fail(e, ARCHIVER_SKIPPED, name, "refused a name that climbs out of the destination");
      return;
    case ARCHIVER_NAME_EMPTY:
      /* "./" or "/" is the destination itself, which exists by now. */
      if (bare || type != AE_IFDIR)
        fail(e, ARCHIVER_SKIPPED, name, "refused a member without a name");
      return;
    case ARCHIVER_NAME_NO_MEMORY:
      fail(e, ARCHIVER_INTERNAL, NULL, "out of memory");
      stop(e);
      return;
  }
  if (type != AE_IFDIR && archive_entry_is_data_encrypted(entry)) {
    fail(e, ARCHIVER_ENCRYPTED, name, "encrypted member not extracted");
    return;
  }
  if (archive_entry_hardlink(entry) != NULL) {
    make_hard_link(e, entry, name);
    return;
  }
  switch (type) {
    case AE_IFDIR:
      make_folder(e, entry, name);
      break;
    case AE_IFLNK:
      make_symlink(e, entry, name);
      break;
    case AE_IFREG:
    case 0: /* no type given: a plain file, as libarchive's own writer takes it */
      write_file(e, entry, name);
      break;
    default:
      fail(e, ARCHIVER_SKIPPED, name, "refused a device, FIFO or socket");
      break;
  }
}

static void run(extraction *e, bool bare) {
  int failures = 0;
  for (;; ++e->member) {
    if (e->stop) break;
    struct archive_entry *entry;
    int status = archive_read_next_header(e->reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      archiver_fail_header(e);
      if (status == ARCHIVE_FATAL || ++failures >= MAX_HEADER_FAILURES) break;
      continue;
    }
    /* ARCHIVE_WARN: the entry is usable (e.g. a name kept unconverted); extract it. */
    archiver_extract_entry(e, entry, bare);
  }
}

void archiver_fail_header(extraction *e) {
  fail(e, archiver_classify_read_error(e->reader, NULL), NULL, "%s",
       archive_error_string(e->reader) ? archive_error_string(e->reader) : "unknown error");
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

int archiver_extract(const archiver_format *format, const char *archive, const char *destination,
                     char *message, size_t message_size) {
  if (format == NULL || archive == NULL || destination == NULL) {
    write_message(message, message_size, "bad call");
    return ARCHIVER_BAD_COMMAND_LINE;
  }
  /* First, so that it ends last, after the reader and its converters are gone. */
  archiver_os_names *names = archiver_os_begin_utf8_names();
  extraction e;
  archiver_extraction_init(&e, format, archive);
  bool bare = false;
  int status = archiver_open_reader(format, archive, false, &e.reader);
  if (status == ARCHIVER_UNSUPPORTED && format->bare_gzip &&
      archiver_open_reader(format, archive, true, &e.reader) == ARCHIVER_OK) {
    bare = true;
    status = ARCHIVER_OK;
  }
  if (status != ARCHIVER_OK) {
    write_message(message, message_size, "cannot open the archive");
    archiver_os_end_utf8_names(names);
    return status;
  }
  if (!archiver_extraction_open(&e, destination)) {
    archive_read_free(e.reader);
    write_message(message, message_size, "cannot create the destination");
    archiver_os_end_utf8_names(names);
    return ARCHIVER_WRITE_FAILED;
  }
  /* Members of a large ZIP are shared out to several threads when that gives the same. */
  int result = bare ? -1 : archiver_extract_parallel(&e, destination, message, message_size);
  if (result >= 0) {
    archiver_extraction_close(&e);
    archive_read_free(e.reader);
    archiver_os_end_utf8_names(names);
    return result;
  }
  if (e.result == ARCHIVER_OK) run(&e, bare);
  archiver_extraction_close(&e);
  archive_read_free(e.reader);
  archiver_os_end_utf8_names(names);
  write_message(message, message_size, e.message);
  return e.result;
}

void archiver_extraction_init(extraction *e, const archiver_format *format, const char *archive) {
  memset(e, 0, sizeof *e);
  e->format = format;
  e->archive_path = archive;
  e->reserve = archiver_disk_reserve();
  e->unchecked_bytes = RESERVE_CHECK_BYTES;
  e->events = (archiver_folder_events){on_created, on_leaving, e};
}

bool archiver_extraction_open(extraction *e, const char *destination) {
  archiver_os_folder *folder = NULL, *again = NULL;
  if (archiver_os_open_destination(destination, &folder) != ARCHIVER_OS_OK ||
      archiver_os_open_destination(destination, &again) != ARCHIVER_OS_OK) {
    archiver_os_close_folder(folder);
    return false;
  }
  bool cached = archiver_cache_init(&e->folders, folder);
  if (!archiver_cache_init(&e->targets, again) || !cached) {
    e->result = ARCHIVER_INTERNAL;
    snprintf(e->message, sizeof e->message, "out of memory");
  }
  return true;
}

void archiver_extraction_close(extraction *e) {
  /* Leaving every folder sets the times of those this call made. */
  archiver_cache_free(&e->folders, &e->events);
  archiver_cache_free(&e->targets, NULL);
  archiver_id_free(&e->made);
  archiver_free_name_parts(&e->parts);
  archiver_free_name_parts(&e->target_parts);
  free(e->converted);
  e->converted = NULL;
  archiver_os_close_cp932(e->cp932);
  e->cp932 = NULL;
}

int archiver_probe(const archiver_format *format, const char *archive) {
  if (format == NULL || archive == NULL) return ARCHIVER_BAD_COMMAND_LINE;
  archiver_os_names *names = archiver_os_begin_utf8_names();
  struct archive *reader;
  int status = archiver_open_reader(format, archive, false, &reader);
  if (status == ARCHIVER_OK) {
    struct archive_entry *entry;
    int read = archive_read_next_header(reader, &entry);
    if (read != ARCHIVE_OK && read != ARCHIVE_WARN && read != ARCHIVE_EOF) {
      status = archiver_classify_read_error(reader, NULL);
    }
    archive_read_free(reader);
  }
  archiver_os_end_utf8_names(names);
  return status;
}
