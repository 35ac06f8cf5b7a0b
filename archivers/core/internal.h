/* internal.h - what the core's own sources share: format rows, member names, the bookkeeping of
 * what one call wrote, the open-folder cache, and opening archives. Not for the front-ends. */
#ifndef ARCHIVERS_CORE_INTERNAL_H
#define ARCHIVERS_CORE_INTERNAL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/archive_end.h"
#include "core/archiver.h"
#include "core/archiver_os.h"
#include "core/member_source.h"

#ifdef __cplusplus
extern "C" {
#endif

struct archive;

/* --- Formats ----------------------------------------------------------------------------- */

typedef struct archiver_name_rules {
  /* Archives written on Windows use '\' between folders. It is only honoured in names that are
   * valid UTF-8 (as read): there 0x5C is always a real backslash, while in raw Shift-JIS it can
   * be the second byte of a character (表 = 95 5C). */
  bool backslash_separates;
  /* A leading drive ("C:") is dropped like a leading '/'. */
  bool strip_drive;
  /* LZH: 0xFF separates folders (the path header; it is part of no character in UTF-8 or
   * CP932), and a link's target is stored with the separators of names, '\' included. */
  bool ff_separates;
  /* Names the archive does not declare a charset for are read by member_name_read_undeclared:
   * UTF-8, else CP932, else escaped. Otherwise they are taken as bytes. */
  bool guess_charset;
  /* Such names valid in neither UTF-8 nor CP932 are read as CP437, the format's own default
   * (ZIP), instead of escaped. */
  bool cp437_default;
} archiver_name_rules;

/* When a reader gives no member at all. */
typedef enum archiver_empty_rule {
  ARCHIVER_EMPTY_ALLOWED = 0, /* the format has an empty form, which the reader tells apart */
  ARCHIVER_EMPTY_NEVER,       /* no writer makes one: damage, or a later volume alone */
  ARCHIVER_EMPTY_END_BLOCKS   /* tar: only end blocks (archive_end_empty_tar), checked by the
                                 reader, which has the decoded content */
} archiver_empty_rule;

/* ZIP Deflate members up to this size (decoded and compressed) are inflated in one call. */
enum { ARCHIVER_WHOLE_MEMBER_BYTES = 32 << 20 };

/* One row per format: everything the core knows of it. */
struct archiver_format {
  const char *name;
  /* The reader of its members, and for archiver_libarchive_source the libarchive readers,
   * filters and options it enables on a new reader (an ARCHIVE_* status). */
  const struct archiver_source_type *source;
  int (*libarchive_setup)(struct archive *reader);
  /* The end mark looked for after the reader's last member (archive_end.h); NULL when the
   * reader notices a missing end by itself. */
  archive_end_check end_check;
  archiver_empty_rule empty;
  archiver_name_rules names;
  /* libarchive's RAR 4 reader turned each '\' of an undeclared name into '/': put back
   * before CP932 is tried. */
  bool cp932_fallback;
  /* When no tar is found, a gzip stream unpacks to one file named after the archive. */
  bool bare_gzip;
  /* Files may end in a hole, so data shorter than the declared size is no damage. */
  bool sparse_files;
  /* The further files read with the archive at `path` (the volumes after a first RAR volume,
   * the other cabinets of a CAB set), each newly allocated and handed to `found`, which owns it
   * and answers whether to go on; NULL for formats read from one file. The one walk of a set:
   * the libarchive reader appends these files, the end check checks each, and the decoder
   * opens each for its read rule. */
  void (*set_files)(const char *path, bool (*found)(void *context, char *path), void *context);
  /* Members can be read in any order (a central directory): a large archive's members are
   * shared out to several threads (parallel.c). */
  bool parallel_members;
  /* Encrypted members are read with the caller's password: ZIP's traditional and AES
   * encryption. Elsewhere (RAR: libarchive decrypts none) they are refused unread, so that a
   * failed decryption cannot end the reading of the members after them. */
  bool decrypts;
};

/* --- Names ------------------------------------------------------------------------------- */

/* The components of a member name: `count` NUL-terminated strings, the i-th at
 * text + offsets[i]. The storage grows as needed and is kept for the next name. */
typedef struct archiver_name_parts {
  char *text;
  size_t text_capacity;
  size_t *offsets;
  size_t offsets_capacity;
  size_t count;
} archiver_name_parts;

typedef enum archiver_name_status {
  ARCHIVER_NAME_OK,
  ARCHIVER_NAME_EMPTY,  /* nothing left: the destination itself */
  ARCHIVER_NAME_DOTDOT, /* a ".." component: would leave the destination */
  ARCHIVER_NAME_NO_MEMORY
} archiver_name_status;

static inline const char *archiver_name_part(const archiver_name_parts *parts, size_t i) {
  return parts->text + parts->offsets[i];
}

/* Splits `name` into the components of a path below the destination. Leading separators and a
 * drive are dropped, "." and empty components are ignored, any ".." refuses the name. */
archiver_name_status archiver_split_name(const char *name, const archiver_name_rules *rules,
                                         archiver_name_parts *parts);
void archiver_free_name_parts(archiver_name_parts *parts);
bool archiver_same_parts(const archiver_name_parts *a, const archiver_name_parts *b);
/* The components of `parts` joined by '/' (which no component holds), in `*text`, grown (to
 * `*capacity`) as needed: *text, or NULL when out of memory (*text then left as it was). */
const char *archiver_join_parts(const archiver_name_parts *parts, char **text, size_t *capacity);

/* Whether a symbolic link placed `depth` folders below the destination, pointing at `target`,
 * resolves inside the destination. Only leading ".." may climb (through the link's own real
 * folders); a ".." after a name is refused since that name may itself be a link. Absolute and
 * empty targets are refused. The kernel separates by '/' alone, so that is always checked; for
 * names whose '\' separates (read on Windows as a separator too) the target must also stay
 * inside when '\' separates. Splitting on more characters is not stricter: it can hide a name
 * (a folder or link called "\") between two separators. */
bool archiver_link_stays_inside(const char *target, size_t depth, const archiver_name_rules *rules);

bool archiver_is_valid_utf8(const char *text, size_t length);

/* The name of the file a bare compressed stream unpacks to: the archive's file name without
 * its last extension ("notes.txt.gz" -> "notes.txt"); the whole name when that leaves nothing.
 * Written into `stem` (bounded by `size`, truncated); false when it does not fit. */
bool archiver_stem_of_archive(const char *archive_path, char *stem, size_t size);

/* The `number`th name (2 and up) for a member whose name `leaf` is taken: "name (2).ext",
 * "name (2)" without an extension, ".profile (2)" for a name that starts with its only dot.
 * Written into `out` (bounded by `size`); false when it does not fit. */
bool archiver_numbered_name(const char *leaf, unsigned number, char *out, size_t size);

/* libarchive's RAR 4 reader turns every '\' of a name without the Unicode flag into '/', also
 * the second byte of a Shift-JIS character (表 = 95 5C). '/' is never such a second byte, so
 * reading `name` as Shift-JIS restores them exactly, in place. */
void archiver_restore_shift_jis_backslashes(char *name);

/* The format rows' set_files: the RAR volumes after a first one, as far as they are there
 * (a set of at most 10000; a later volume given alone is read alone); the cabinets of a CAB
 * set, as the CAB reader joins them. */
void archiver_rar_set_files(const char *path, bool (*found)(void *context, char *path),
                            void *context);
void archiver_cab_set_files(const char *path, bool (*found)(void *context, char *path),
                            void *context);

/* RAR volume sets: "x.part1.rar", "x.part2.rar", ... or "x.rar", "x.r00", "x.r01", ... */
bool archiver_is_first_rar_volume(const char *path);
/* The name of the volume after `path`, newly allocated; NULL when `path` follows neither
 * pattern (or out of memory). */
char *archiver_next_rar_volume(const char *path);

/* --- What one call wrote, by identity ---------------------------------------------------- */

/* A set of file identities, each with a small value; memory grows with the count, never with
 * the names. */
typedef struct archiver_id_entry {
  archiver_os_id id;
  uint32_t flags;
  uint32_t times; /* 1 + the index of its times in the table's list, or 0 */
} archiver_id_entry;

typedef struct archiver_id_table {
  archiver_id_entry *slots;
  bool *used;
  size_t capacity; /* a power of two, or 0 */
  size_t count;
  archiver_os_times *times; /* kept apart: few entries have times */
  size_t times_count, times_capacity;
} archiver_id_table;

/* The entry for `id`, added (zeroed but for the id) when `add` is true; NULL when missing or
 * out of memory. A pointer is valid until the next addition. */
archiver_id_entry *archiver_id_find(archiver_id_table *table, const archiver_os_id *id, bool add);
/* Gives the entry `times` (replacing earlier ones); false when out of memory. */
bool archiver_id_set_times(archiver_id_table *table, archiver_id_entry *entry,
                           const archiver_os_times *times);
/* The entry's times, or NULL. */
const archiver_os_times *archiver_id_times(const archiver_id_table *table,
                                           const archiver_id_entry *entry);
void archiver_id_free(archiver_id_table *table);

/* --- The open-folder cache --------------------------------------------------------------- */

/* The folders along the current member's path, from the destination down, kept open so that
 * the next member in the same or a nearby folder costs one step, not one per level. At most
 * ARCHIVER_OPEN_FOLDERS handles are open at once (the deepest levels, and the destination);
 * a level whose handle was closed is opened again from its child's parent, checked by its
 * identity, so both descending and climbing cost one step per level. */
#define ARCHIVER_OPEN_FOLDERS 32

typedef struct archiver_level {
  char *name;                 /* NULL for the destination */
  archiver_os_folder *folder; /* NULL when closed */
  archiver_os_id id;
} archiver_level;

typedef struct archiver_folder_cache {
  archiver_level *levels;
  size_t capacity;
  size_t depth;      /* levels[0] is the destination; levels[1..depth] below it */
  size_t first_open; /* levels[first_open..depth] are open (and levels[0]) */
} archiver_folder_cache;

typedef enum archiver_walk_status {
  ARCHIVER_WALK_OK,
  ARCHIVER_WALK_NOT_FOLDER, /* a folder on the way is a file, a link or something else */
  ARCHIVER_WALK_MISSING,    /* only when not creating */
  ARCHIVER_WALK_FAILED,     /* the OS failed; archiver_os_last_error() tells */
  ARCHIVER_WALK_NO_MEMORY
} archiver_walk_status;

/* Called for each folder the walk creates, and for each level it leaves, with the folder that
 * holds it (so that a folder's times can be set once nothing more is written into it: entries
 * are only ever added to the deepest level). */
typedef struct archiver_folder_events {
  void (*created)(void *context, const archiver_os_id *id);
  void (*leaving)(void *context, archiver_os_folder *parent, const char *name,
                  const archiver_os_id *id);
  void *context;
} archiver_folder_events;

/* Takes ownership of `destination`. */
bool archiver_cache_init(archiver_folder_cache *cache, archiver_os_folder *destination);
/* Makes the cache hold the path of the first `count` components of `parts` and answers the
 * folder they name (owned by the cache, valid until the next walk); missing folders are made
 * when `create` is true, the last of them with `permissions`, the others with 0777 (the umask
 * applies). */
archiver_walk_status archiver_cache_walk(archiver_folder_cache *cache,
                                         const archiver_name_parts *parts, size_t count,
                                         bool create, unsigned permissions,
                                         const archiver_folder_events *events,
                                         archiver_os_folder **folder);
/* The identity of the folder the last successful walk answered. */
const archiver_os_id *archiver_cache_top_id(const archiver_folder_cache *cache);
/* Leaves every level (reporting each), and closes every handle. */
void archiver_cache_free(archiver_folder_cache *cache, const archiver_folder_events *events);

#ifdef __cplusplus
}
#endif

#endif
