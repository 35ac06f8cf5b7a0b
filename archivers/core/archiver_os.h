/* archiver_os.h - the few operating-system services the archivers' core needs.
 *
 * One implementation per OS (archiver_os_posix.c, archiver_os_win32.c, and beside each the
 * files archiver_os_<concern>_<os>.c), chosen by the build; the core calls nothing of the OS
 * but these. Names and paths are UTF-8 (on POSIX: bytes, taken as they are). Folders are
 * opaque handles: below the destination every step is taken from an open folder, one name at
 * a time, never following a link, so nothing written can land outside, whatever is on the
 * disk. A name given to these functions is one component: it holds
 * no separator and is neither "." nor "..". Every function that can fail answers an
 * archiver_os_status; archiver_os_last_error() tells more about the last ARCHIVER_OS_FAILED or
 * ARCHIVER_OS_NO_SPACE of the calling thread. */
#ifndef ARCHIVERS_CORE_ARCHIVER_OS_H
#define ARCHIVERS_CORE_ARCHIVER_OS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum archiver_os_status {
  ARCHIVER_OS_OK = 0,
  ARCHIVER_OS_EXISTS,     /* the name is taken already */
  ARCHIVER_OS_MISSING,    /* no entry of that name (or no such path) */
  ARCHIVER_OS_NOT_FOLDER, /* a file, a link or anything else stands where a folder is needed */
  ARCHIVER_OS_NO_SPACE,   /* the file system is full (or over quota) */
  ARCHIVER_OS_FAILED      /* anything else */
} archiver_os_status;

/* What stands under a name, looked at without following a link. */
typedef enum archiver_os_kind {
  ARCHIVER_OS_KIND_FILE = 1,
  ARCHIVER_OS_KIND_FOLDER,
  ARCHIVER_OS_KIND_LINK,
  ARCHIVER_OS_KIND_OTHER
} archiver_os_kind;

/* The identity of a file or folder: equal for two names of the same file (hard links), and
 * unique while it exists (POSIX: device and inode). */
typedef struct archiver_os_id {
  uint64_t volume;
  uint64_t index;
} archiver_os_id;

typedef struct archiver_os_time {
  int64_t seconds; /* since 1970-01-01 00:00 UTC */
  int32_t nanoseconds;
} archiver_os_time;

typedef struct archiver_os_times {
  archiver_os_time access;
  archiver_os_time modification;
} archiver_os_times;

typedef struct archiver_os_folder archiver_os_folder;
typedef struct archiver_os_file archiver_os_file;
typedef struct archiver_os_input archiver_os_input;
typedef struct archiver_os_names archiver_os_names;

/* A short text for the calling thread's last failure (such as "No space left on device"),
 * NUL-terminated and bounded by `size`. */
void archiver_os_last_error(char *text, size_t size);

/* --- Reading archives -------------------------------------------------------------------- */

/* Opens the regular file at `path` for reading (links followed). ARCHIVER_OS_MISSING when there
 * is none; ARCHIVER_OS_FAILED for a folder, a device or a FIFO, without waiting on it. */
archiver_os_status archiver_os_open_input(const char *path, archiver_os_input **input);
/* Reads up to `size` bytes at the current position: how many were read, 0 at the end, -1 on an
 * error. */
ptrdiff_t archiver_os_read_input(archiver_os_input *input, void *buffer, size_t size);
/* Moves to `offset` from the start (whence 0), the current position (1) or the end (2); the new
 * position, or -1 (the position is then unchanged). */
int64_t archiver_os_seek_input(archiver_os_input *input, int64_t offset, int whence);
void archiver_os_close_input(archiver_os_input *input); /* NULL is ignored */
/* Whether `path` names a regular file itself, not a link to one: a further volume of a set,
 * which is never read through a link. */
bool archiver_os_is_regular_file(const char *path);

/* While begun, the calling thread's conversions of member names by libarchive give UTF-8,
 * whatever the process locale; the process locale itself is never changed. end() restores the
 * thread's previous state; begin() may answer NULL when nothing needs restoring. */
archiver_os_names *archiver_os_begin_utf8_names(void);
void archiver_os_end_utf8_names(archiver_os_names *names);

/* A converter from CP932 (Shift-JIS as Windows writes it) to UTF-8; NULL when there is none. */
typedef struct archiver_os_cp932 archiver_os_cp932;
archiver_os_cp932 *archiver_os_open_cp932(void);
/* Converts all `length` bytes of `text` into `out` (NUL-terminated, bounded by `size`): false
 * when `text` is no valid CP932 or the result does not fit. 3 * length + 1 bytes always fit. */
bool archiver_os_cp932_to_utf8(archiver_os_cp932 *converter, const char *text, size_t length,
                               char *out, size_t size);
void archiver_os_close_cp932(archiver_os_cp932 *converter); /* NULL is ignored */

/* --- Folders ----------------------------------------------------------------------------- */

/* Opens the destination folder, creating it and its missing parents first. This is the
 * caller's own path: links on the way to it are followed, a link in its place is not. */
archiver_os_status archiver_os_open_destination(const char *path, archiver_os_folder **folder);
/* A further handle on the folder `folder` is open on, closed on its own. */
archiver_os_status archiver_os_duplicate_folder(archiver_os_folder *folder,
                                                archiver_os_folder **copy);
/* Opens the folder `name` inside `parent`, never following a link: ARCHIVER_OS_NOT_FOLDER when
 * something else stands there. When it is missing and `create` is true it is made first, with
 * `permissions` (POSIX mode bits, the umask applies), and `*created` (if not NULL) is set. */
archiver_os_status archiver_os_open_folder(archiver_os_folder *parent, const char *name,
                                           bool create, unsigned permissions,
                                           archiver_os_folder **folder, bool *created);
/* Opens the folder that holds `folder` now (POSIX: ".." of the open folder). */
archiver_os_status archiver_os_open_parent(archiver_os_folder *folder, archiver_os_folder **parent);
archiver_os_status archiver_os_folder_id(archiver_os_folder *folder, archiver_os_id *id);
/* Bytes a writer without special rights may still fill on the folder's file system. */
archiver_os_status archiver_os_free_space(archiver_os_folder *folder, uint64_t *bytes);
void archiver_os_close_folder(archiver_os_folder *folder); /* NULL is ignored */

/* --- Entries in a folder ----------------------------------------------------------------- */

/* What stands under `name` (a link is not followed): ARCHIVER_OS_MISSING when nothing. `id`
 * may be NULL. */
archiver_os_status archiver_os_look(archiver_os_folder *folder, const char *name,
                                    archiver_os_kind *kind, archiver_os_id *id);
/* Sets the times of the entry `name` itself (a link is not followed; on POSIX a symbolic link
 * keeps the time it was made). */
archiver_os_status archiver_os_set_times(archiver_os_folder *folder, const char *name,
                                         const archiver_os_times *times);
/* Removes the regular file or symbolic link `name` (the link itself), but only while it is
 * still the entry `expected`: ARCHIVER_OS_EXISTS when something else stands there. */
archiver_os_status archiver_os_remove_file(archiver_os_folder *folder, const char *name,
                                           const archiver_os_id *expected);
/* A symbolic link `name` -> `target` (stored as given); never replaces anything. */
archiver_os_status archiver_os_make_symlink(archiver_os_folder *folder, const char *name,
                                            const char *target);
/* A further name `name` in `folder` for the file `target_name` in `target_folder` (the link is
 * not followed); never replaces anything. */
archiver_os_status archiver_os_make_hard_link(archiver_os_folder *target_folder,
                                              const char *target_name, archiver_os_folder *folder,
                                              const char *name);

/* --- Files, written under a temporary name and published when complete ------------------- */

/* Creates a new empty file under a fresh temporary name in `folder`, open for writing, with
 * `permissions` (POSIX mode bits; the umask applies; writing works even when they forbid it).
 * `folder` must stay open until the file is published or discarded. */
archiver_os_status archiver_os_create_partial(archiver_os_folder *folder, unsigned permissions,
                                              archiver_os_file **file);
/* Writes all `size` bytes at `offset`. */
archiver_os_status archiver_os_write(archiver_os_file *file, const void *data, size_t size,
                                     int64_t offset);
/* Makes the file `size` bytes long; what is added reads as zeros and may take no space. */
archiver_os_status archiver_os_set_size(archiver_os_file *file, int64_t size);
archiver_os_status archiver_os_set_file_times(archiver_os_file *file,
                                              const archiver_os_times *times);
archiver_os_status archiver_os_file_id(archiver_os_file *file, archiver_os_id *id);
/* What a published file is given besides its data and times. */
typedef struct archiver_os_marks {
  unsigned attributes; /* ARCHIVER_OS_READ_ONLY | ARCHIVER_OS_HIDDEN | ARCHIVER_OS_SYSTEM */
  const char *zone;    /* the zone the archive came from (archiver_os_read_zone), or NULL */
  size_t zone_size;
  bool missed; /* set by publish when the file system could not keep a mark */
} archiver_os_marks;

/* Finishes the file and moves it to `name` in its folder, never replacing anything. On
 * ARCHIVER_OS_OK the handle is gone. On any failure (ARCHIVER_OS_EXISTS when the name is
 * taken) the file stays under its temporary name and the handle stays valid: publish again,
 * or discard. `marks` (may be NULL) are given to the file under its own name before the handle
 * is closed; one the file system cannot keep (a stream on FAT) sets marks->missed and does
 * not fail the call. POSIX keeps the permission bits only and ignores the marks. */
archiver_os_status archiver_os_publish(archiver_os_file *file, const char *name,
                                       archiver_os_marks *marks);
/* archiver_os_publish, but a regular file under `name` is replaced in one step (whoever opens
 * the name finds the old file or the new one, never none). A folder there is not replaced; a
 * link there is replaced itself, never followed. */
archiver_os_status archiver_os_publish_over(archiver_os_file *file, const char *name,
                                            archiver_os_marks *marks);
/* Closes the file and removes it from under its temporary name. NULL is ignored. */
void archiver_os_discard(archiver_os_file *file);

/* --- Windows marks and names (POSIX: nothing to do) ------------------------------------- */

/* The attributes a member may carry from a Windows archiver. */
enum { ARCHIVER_OS_READ_ONLY = 1, ARCHIVER_OS_HIDDEN = 2, ARCHIVER_OS_SYSTEM = 4 };

/* The zone the file at `path` was downloaded from (Windows: the content of its Zone.Identifier
 * stream, the "mark of the web"), allocated into `*zone` (free()) with its size; at most
 * ARCHIVER_OS_ZONE_LIMIT bytes are kept. ARCHIVER_OS_MISSING when it has none (POSIX:
 * always). */
archiver_os_status archiver_os_read_zone(const char *path, char **zone, size_t *size);
#define ARCHIVER_OS_ZONE_LIMIT 65536

/* Gives the entry `name` (not following a link) the attributes `attributes` of
 * ARCHIVER_OS_READ_ONLY...; the others are kept. */
archiver_os_status archiver_os_set_attributes(archiver_os_folder *folder, const char *name,
                                              unsigned attributes);

/* Why this OS would not keep the single name `name` as written (a device name, a trailing dot
 * or blank, a reserved character), as a short text; NULL when it would (POSIX: always). */
const char *archiver_os_name_hazard(const char *name);

/* Whether the entry found under `name` in `folder` is stored under that very spelling: false
 * when the file system matched another one (Windows ignores case, and matches short names:
 * "A.TXT" finds "a.txt"). POSIX: always true. */
bool archiver_os_same_spelling(archiver_os_folder *folder, const char *name);

/* --- Threads ---------------------------------------------------------------------------- */

/* The processors this process may run on (at least 1). */
unsigned archiver_os_processor_count(void);
/* The most threads this process's limits leave room for (its address space) when each holds
 * `work_bytes` of buffers besides its stack and heap arena, at least 1. */
unsigned archiver_os_thread_limit(uint64_t work_bytes);
/* Runs work(context, i) for every i below `count`, on up to `count` threads at once (index 0 on
 * the calling thread), and returns when all have returned. An index whose thread cannot be
 * started runs on the calling thread afterwards. */
void archiver_os_run_threads(unsigned count, void (*work)(void *context, unsigned index),
                             void *context);

#ifdef __cplusplus
}
#endif

#endif
