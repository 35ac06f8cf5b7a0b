/* parallel.c - the members of one large ZIP decoded on several threads, with the outcome the
 * single-thread path gives: the same tree, result and message.
 *
 * Only archives whose members cannot affect each other are shared out: plain files and folders,
 * no links, nothing encrypted, every name distinct and usable, no file where another member
 * needs a folder, every folder member before its contents, all headers read cleanly and the
 * whole unpacked size above the disk reserve, members of 64 KiB or more on average. Anything
 * else runs on one thread from the start.
 *
 * 1. A scan of the headers (its own reader) decides that and lists the members' kinds.
 * 2. The calling thread makes the folder members, in order, with the single-thread code.
 * 3. Every thread opens its own reader (libarchive seeks to each member through the central
 *    directory) and its own extraction on the destination, walks the headers in order and
 *    takes each file member no other thread has taken yet; a thread's memory is one reader
 *    and one extraction, whatever the archive's size.
 * 4. The folders' times are set again once everything is written, as the single-thread path
 *    leaves them; each thread's failures are merged by member index under the single-thread
 *    rule (the first failure; damage replaces an earlier refusal), cut at the first stop. */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/extraction.h"

enum {
  MAX_THREADS = 16,
  DEFAULT_MAX_THREADS = 16,
  /* Below this, starting threads and reading the headers again costs more than it gains. */
  MIN_PARALLEL_BYTES = 8 << 20,
  /* Members smaller than this on average cost more in making their files than in decoding,
   * and threads making files in one folder wait for each other's lock on it (100,000 members
   * of 10 bytes: 300 us a system call on 7 threads, 8 us on one): one thread is faster. */
  MIN_PARALLEL_MEAN_BYTES = 64 << 10
};

enum member_kind { MEMBER_SKIP = 0, MEMBER_FOLDER = 1, MEMBER_FILE = 2 };

typedef struct shared_work {
  const archiver_format *format;
  const char *archive;
  archiver_os_folder *destination;
  size_t count;
  const unsigned char *kinds;
  atomic_uchar *taken;
  atomic_size_t stop_at; /* the lowest member index at which a thread stopped */
  extraction *workers;
  bool *opened;
  /* The caller's request, for the threads too: its watch gets their own bytes counts and each
   * member's name. Only read: a request that could be written to runs on one thread. */
  archiver_request *request;
} shared_work;

/* --- Settings ---------------------------------------------------------------------------- */

/* ARCLIB_THREADS=N forces N threads (1: none) for every ZIP, small ones too (`*forced`); by
 * default one per processor, at most DEFAULT_MAX_THREADS, for archives of MIN_PARALLEL_BYTES or
 * more. Never more than MAX_THREADS or than the process's address-space limit leaves room for. */
static unsigned thread_count(const char *archive, bool *forced) {
  const char *text = getenv(ARCHIVER_THREADS_VARIABLE);
  /* A thread's reader may hold one member inflated whole and its compressed bytes. */
  unsigned limit = archiver_os_thread_limit(2 * (uint64_t)ARCHIVER_WHOLE_MEMBER_BYTES);
  if (limit > MAX_THREADS) limit = MAX_THREADS;
  *forced = text != NULL && text[0] >= '1' && text[0] <= '9';
  if (*forced) {
    unsigned long value = strtoul(text, NULL, 10);
    return value > limit ? limit : (unsigned)value;
  }
  archiver_os_input *input;
  if (archiver_os_open_input(archive, &input) != ARCHIVER_OS_OK) return 1;
  int64_t size = archiver_os_seek_input(input, 0, 2);
  archiver_os_close_input(input);
  if (size < MIN_PARALLEL_BYTES) return 1;
  unsigned processors = archiver_os_processor_count();
  if (processors > DEFAULT_MAX_THREADS) processors = DEFAULT_MAX_THREADS;
  return processors > limit ? limit : processors;
}

/* --- 1. The scan ------------------------------------------------------------------------- */

/* A member source of the format's reader of its own. */
static archiver_source *open_source(const archiver_format *format, const char *archive) {
  archiver_source *source;
  char why[8];
  return format->source->open(format, archive, &source, why, sizeof why) == ARCHIVER_OK ? source
                                                                                        : NULL;
}

/* The next member; false at the end or on any failure. */
static bool next_member(const archiver_format *format, archiver_source *source,
                        archiver_member *member) {
  bool fatal;
  return format->source->next(source, member, &fatal) == ARCHIVER_OK;
}

/* A member's name as archiver_extract_member takes it, when that is the name as read: valid
 * UTF-8, without the 0xFF separators the core rewrites. A name that is no UTF-8 is read as CP932
 * or escaped there, and could then meet another member's name, so such an archive stays on one
 * thread (NULL). */
static const char *member_path(const archiver_member *member) {
  const char *name = member->name;
  return name != NULL && archiver_is_valid_utf8(name, strlen(name)) ? name : NULL;
}

/* The paths seen so far ('/'-joined components) and what they are, kept as 64-bit hashes: two
 * paths that share one are taken as the same, which can only keep an archive on one thread. */
enum path_kind { PATH_FILE = 1, PATH_FOLDER = 2, PATH_PARENT = 3 };

typedef struct path_set {
  uint64_t *hashes; /* 0: a free slot */
  unsigned char *kinds;
  size_t capacity, count; /* capacity a power of two */
} path_set;

static uint64_t hash_of(const char *text) {
  uint64_t hash = 1469598103934665603u;
  for (; *text != '\0'; ++text) hash = (hash ^ (unsigned char)*text) * 1099511628211u;
  return hash == 0 ? 1 : hash;
}

static size_t slot_of(const path_set *set, uint64_t hash) {
  size_t slot = (size_t)(hash ^ hash >> 29) & (set->capacity - 1);
  while (set->hashes[slot] != 0 && set->hashes[slot] != hash) {
    slot = (slot + 1) & (set->capacity - 1);
  }
  return slot;
}

static bool grow_set(path_set *set) {
  path_set bigger = {NULL, NULL, set->capacity == 0 ? 256 : set->capacity * 2, set->count};
  bigger.hashes = calloc(bigger.capacity, sizeof *bigger.hashes);
  bigger.kinds = calloc(bigger.capacity, 1);
  if (bigger.hashes == NULL || bigger.kinds == NULL) {
    free(bigger.hashes);
    free(bigger.kinds);
    return false;
  }
  for (size_t i = 0; i < set->capacity; ++i) {
    if (set->hashes[i] == 0) continue;
    size_t slot = slot_of(&bigger, set->hashes[i]);
    bigger.hashes[slot] = set->hashes[i];
    bigger.kinds[slot] = set->kinds[i];
  }
  free(set->hashes);
  free(set->kinds);
  *set = bigger;
  return true;
}

/* The kind already recorded for `path` (0: none); records `kind` when none. -1 when out of
 * memory. */
static int look_or_add(path_set *set, const char *path, unsigned char kind) {
  if (2 * (set->count + 1) > set->capacity && !grow_set(set)) return -1;
  const uint64_t hash = hash_of(path);
  size_t slot = slot_of(set, hash);
  if (set->hashes[slot] != 0) return set->kinds[slot];
  set->hashes[slot] = hash;
  set->kinds[slot] = kind;
  ++set->count;
  return 0;
}

static void free_set(path_set *set) {
  free(set->hashes);
  free(set->kinds);
}

/* Records a member's path and its parents; false when the member could affect another. */
static bool add_member(path_set *set, const archiver_name_parts *parts, bool folder, char **joined,
                       size_t *capacity) {
  size_t length = 0;
  for (size_t i = 0; i < parts->count; ++i) {
    const char *part = archiver_name_part(parts, i);
    size_t part_length = strlen(part);
    if (length + part_length + 2 > *capacity) {
      size_t wanted = 2 * (length + part_length + 2);
      char *grown = realloc(*joined, wanted);
      if (grown == NULL) return false;
      *joined = grown;
      *capacity = wanted;
    }
    if (i > 0) (*joined)[length++] = '/';
    memcpy(*joined + length, part, part_length + 1);
    length += part_length;
    bool last = i + 1 == parts->count;
    int seen = look_or_add(set, *joined, last ? (folder ? PATH_FOLDER : PATH_FILE) : PATH_PARENT);
    /* A parent may be one already; a file or a folder member must be new. */
    if (seen < 0 || seen == PATH_FILE || (last && seen != 0)) return false;
  }
  return true;
}

/* The members' kinds, when the archive can be shared out; NULL otherwise. Unless `forced`, also
 * NULL for members too small on average to gain from threads. */
static unsigned char *scan(const archiver_format *format, const char *archive, bool forced,
                           size_t *count, uint64_t *total) {
  archiver_source *reader = open_source(format, archive);
  if (reader == NULL) return NULL;
  path_set set = {NULL, NULL, 0, 0};
  archiver_name_parts parts = {0};
  char *joined = NULL;
  size_t joined_capacity = 0, capacity = 0, files = 0;
  unsigned char *kinds = NULL;
  bool usable = true;
  *count = 0;
  *total = 0;
  for (;;) {
    archiver_member member;
    bool fatal;
    int status = format->source->next(reader, &member, &fatal);
    if (status == ARCHIVER_SOURCE_END) break;
    const char *name = status == ARCHIVER_OK ? member_path(&member) : NULL;
    bool folder = name != NULL && member.type == ARCHIVER_MEMBER_FOLDER;
    if (name == NULL || (member.type != ARCHIVER_MEMBER_FILE && !folder) || member.encrypted ||
        (!folder && member.size < 0) ||
        archiver_split_name(name, &format->names, &parts) != ARCHIVER_NAME_OK ||
        !add_member(&set, &parts, folder, &joined, &joined_capacity)) {
      usable = false;
      break;
    }
    if (*count == capacity) {
      capacity = capacity == 0 ? 1024 : 2 * capacity;
      unsigned char *grown = realloc(kinds, capacity);
      if (grown == NULL) {
        usable = false;
        break;
      }
      kinds = grown;
    }
    kinds[(*count)++] = folder ? MEMBER_FOLDER : MEMBER_FILE;
    if (!folder) {
      ++files;
      *total += (uint64_t)member.size;
    }
  }
  format->source->close(reader);
  free_set(&set);
  archiver_free_name_parts(&parts);
  free(joined);
  if (!usable || files < 2 || (!forced && *total / files < MIN_PARALLEL_MEAN_BYTES)) {
    free(kinds);
    return NULL;
  }
  return kinds;
}

unsigned archiver_parallel_threads(const archiver_format *format, const char *archive) {
  bool forced = false;
  unsigned threads = format->parallel_members ? thread_count(archive, &forced) : 1;
  if (threads < 2) return 1;
  size_t count;
  uint64_t total;
  unsigned char *kinds = scan(format, archive, forced, &count, &total);
  free(kinds);
  return kinds == NULL ? 1 : threads;
}

/* --- 2. Folders, and the passes over the headers on the calling thread -------------------- */

/* Runs `e` over the members of kind `kind` that no thread took (all of them for folders), in
 * order, with a reader of its own; `e->reader` is restored afterwards. */
static void run_members(extraction *e, shared_work *work, unsigned char kind) {
  archiver_source *own = e->source, *reader = open_source(work->format, work->archive);
  if (reader == NULL) return;
  e->source = reader;
  for (size_t k = 0; k < work->count && !e->stop; ++k) {
    archiver_member member;
    bool fatal;
    e->member = k;
    int status = work->format->source->next(reader, &member, &fatal);
    if (status != ARCHIVER_OK) {
      archiver_fail_header(e, status == ARCHIVER_SOURCE_END ? ARCHIVER_CANNOT_READ : status);
      break;
    }
    if (k > atomic_load(&work->stop_at)) break;
    if (work->kinds[k] != kind) continue;
    if (kind == MEMBER_FILE && atomic_exchange(&work->taken[k], 1)) continue;
    archiver_extract_member(e, &member);
  }
  e->source = own;
  work->format->source->close(reader);
}

/* Walks to every folder member again, so that leaving each sets its times now that nothing
 * more is written into it, as on one thread. */
static void walk_folders_again(extraction *e, shared_work *work) {
  archiver_source *reader = open_source(work->format, work->archive);
  if (reader == NULL) return;
  for (size_t k = 0; k < work->count; ++k) {
    archiver_member member;
    if (!next_member(work->format, reader, &member)) break;
    if (work->kinds[k] != MEMBER_FOLDER) continue;
    const char *name = member_path(&member);
    archiver_os_folder *folder;
    if (name != NULL &&
        archiver_split_name(name, &work->format->names, &e->parts) == ARCHIVER_NAME_OK) {
      archiver_cache_walk(&e->folders, &e->parts, e->parts.count, false, 0, &e->events, &folder);
    }
  }
  work->format->source->close(reader);
}

/* --- 3. The threads ---------------------------------------------------------------------- */

static void lower_stop(shared_work *work, size_t index) {
  size_t seen = atomic_load(&work->stop_at);
  while (index < seen && !atomic_compare_exchange_weak(&work->stop_at, &seen, index)) {
  }
}

static void run_thread(void *context, unsigned index) {
  shared_work *work = context;
  extraction *e = &work->workers[index];
  archiver_os_names *names = archiver_os_begin_utf8_names();
  archiver_extraction_init(e, work->format, work->archive);
  e->request = work->request;
  /* A thread that cannot start leaves its members to the others, or to the calling thread. */
  if ((e->source = open_source(work->format, work->archive)) == NULL) {
    archiver_os_end_utf8_names(names);
    return;
  }
  work->opened[index] = archiver_extraction_open(e, work->destination);
  for (size_t k = 0; work->opened[index] && e->result != ARCHIVER_INTERNAL && k < work->count;
       ++k) {
    archiver_member member;
    if (!next_member(work->format, e->source, &member)) break;
    if (k > atomic_load(&work->stop_at)) break;
    if (work->kinds[k] != MEMBER_FILE || atomic_exchange(&work->taken[k], 1)) continue;
    e->member = k;
    archiver_extract_member(e, &member);
    if (e->stop) {
      lower_stop(work, k);
      break;
    }
  }
  if (work->opened[index]) archiver_extraction_close(e);
  work->format->source->close(e->source);
  e->source = NULL;
  archiver_os_end_utf8_names(names);
}

/* --- 4. The outcome ---------------------------------------------------------------------- */

static void merge(extraction *main, extraction *workers, size_t count, size_t stop_at) {
  const extraction *first = main->result != ARCHIVER_OK && main->failed_at <= stop_at ? main : NULL;
  const extraction *damage = main->read_failed && main->read_failed_at <= stop_at ? main : NULL;
  for (size_t i = 0; i < count; ++i) {
    const extraction *w = &workers[i];
    if (w->result != ARCHIVER_OK && w->failed_at <= stop_at &&
        (first == NULL || w->failed_at < first->failed_at)) {
      first = w;
    }
    if (w->read_failed && w->read_failed_at <= stop_at &&
        (damage == NULL || w->read_failed_at < damage->read_failed_at)) {
      damage = w;
    }
  }
  if (first == NULL) {
    main->result = ARCHIVER_OK;
    main->message[0] = '\0';
  } else if (first->first_result == ARCHIVER_SKIPPED && damage != NULL) {
    main->result = ARCHIVER_CANNOT_READ;
    memcpy(main->message, damage->read_message, sizeof main->message);
  } else if (first != main) {
    main->result = first->first_result;
    memcpy(main->message, first->message, sizeof main->message);
  } else {
    main->result = main->first_result;
  }
}

int archiver_extract_parallel(extraction *e, archiver_os_folder *destination, char *message,
                              size_t message_size) {
  if (!e->format->parallel_members || e->result != ARCHIVER_OK) return -1;
  bool forced;
  unsigned threads = thread_count(e->archive_path, &forced);
  if (threads < 2) return -1;
  size_t count;
  uint64_t total;
  unsigned char *kinds = scan(e->format, e->archive_path, forced, &count, &total);
  if (kinds == NULL) return -1;
  /* The disk reserve is only met on one thread: the stop comes at one member there. */
  uint64_t free_bytes;
  archiver_os_folder *top = e->folders.levels[0].folder;
  if (e->reserve != 0 && (archiver_os_free_space(top, &free_bytes) != ARCHIVER_OS_OK ||
                          free_bytes < e->reserve || free_bytes - e->reserve < total)) {
    free(kinds);
    return -1;
  }
  shared_work work = {e->format, e->archive_path, destination, count, kinds,
                      NULL,      SIZE_MAX,        NULL,        NULL,  e->request};
  work.taken = calloc(count, sizeof *work.taken);
  work.workers = calloc(threads, sizeof *work.workers);
  work.opened = calloc(threads, sizeof *work.opened);
  if (work.taken == NULL || work.workers == NULL || work.opened == NULL) {
    free(work.taken);
    free(work.workers);
    free(work.opened);
    free(kinds);
    return -1;
  }
  atomic_init(&work.stop_at, SIZE_MAX);

  run_members(e, &work, MEMBER_FOLDER);
  if (e->stop) lower_stop(&work, e->stopped_at);
  archiver_os_run_threads(threads, run_thread, &work);
  /* What no thread could take, the calling thread does. */
  size_t left = 0;
  for (size_t k = 0; k < count; ++k)
    left += kinds[k] == MEMBER_FILE && !atomic_load(&work.taken[k]);
  if (left > 0) run_members(e, &work, MEMBER_FILE);
  if (e->stop) lower_stop(&work, e->stopped_at);
  walk_folders_again(e, &work);
  merge(e, work.workers, threads, atomic_load(&work.stop_at));

  free(work.taken);
  free(work.workers);
  free(work.opened);
  free(kinds);
  if (message != NULL && message_size > 0) snprintf(message, message_size, "%s", e->message);
  return e->result;
}
