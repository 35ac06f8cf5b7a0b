/* archiver.h - the archivers' core: unpacking one archive with libarchive into a destination
 * folder, safely, and the one command-line shape of each archiver library.
 *
 * Plain C11, shared by every target. Runs inside the caller's process: no chdir, no change of
 * the process locale, nothing printed, nothing left allocated or open afterwards. Calls may run
 * in several threads at once. Everything done to the file system goes through archiver_os.h. */
#ifndef ARCHIVERS_CORE_ARCHIVER_H
#define ARCHIVERS_CORE_ARCHIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the entry points of the archiver libraries, the only symbols they export. */
#ifndef ARCHIVERS_EXPORT
#define ARCHIVERS_EXPORT __attribute__((visibility("default")))
#endif

/* Results. 0 is success; every error is 0x8000 or more. When several members fail, the first
 * failure is reported, except that damage to the archive (ARCHIVER_CANNOT_READ) replaces an
 * earlier ARCHIVER_SKIPPED, since it is usually the cause; the other members are still
 * extracted. */
enum archiver_result {
  ARCHIVER_OK = 0,
  ARCHIVER_BAD_COMMAND_LINE = 0x8001, /* the command line (or the call) has another shape */
  ARCHIVER_CANNOT_READ = 0x8002,      /* archive missing, unreadable, damaged or cut short */
  ARCHIVER_UNSUPPORTED = 0x8003,      /* not this library's format, or an unknown method */
  ARCHIVER_ENCRYPTED = 0x8004,        /* a member (or the whole index) is encrypted */
  ARCHIVER_WRITE_FAILED = 0x8005,     /* the destination or a member could not be written */
  ARCHIVER_SKIPPED = 0x8006,          /* a member was refused: unsafe name, link or type, or
                                         its name exists already */
  ARCHIVER_INTERNAL = 0x8007          /* out of memory or another unexpected failure */
};

/* What one archiver library reads and how it takes the names it finds: a constant row. */
typedef struct archiver_format archiver_format;

/* The row named "lzh", "zip", "cab", "rar" or "tar"; NULL for any other name. */
const archiver_format *archiver_format_named(const char *name);
const char *archiver_format_name(const archiver_format *format);

/* Extracts every member of the archive at `archive` below `destination`, which is created
 * (with its missing parents) when missing; links on the way to the destination are followed,
 * not one in its place and none below it. Both are UTF-8 paths (on POSIX: bytes). When
 * `message` is not NULL and `message_size` is not 0, a short NUL-terminated text of the first
 * failure (empty on success) is written there, bounded by `message_size`. Answers an
 * archiver_result.
 *
 * Writing stops with ARCHIVER_WRITE_FAILED when it would leave less than the disk reserve free
 * on the destination's file system: ARCHIVER_DEFAULT_RESERVE bytes, or the number of bytes
 * in the environment variable ARCHIVER_RESERVE_VARIABLE (a decimal number, optionally followed
 * by K, M or G for KiB, MiB, GiB; 0 turns the check off). */
int archiver_extract(const archiver_format *format, const char *archive, const char *destination,
                     char *message, size_t message_size);

/* What a caller watches while archiver_extract_watched works. Each callback may be NULL. */
typedef struct archiver_watch {
  void *context;
  /* A member is about to be written (a file, a folder or a link): its name as read. */
  void (*member)(void *context, const char *name);
  /* Bytes of member data written so far, in all. */
  void (*written)(void *context, unsigned long long bytes);
  /* Read as the data is written: once it is not 0, the member being written is discarded
   * and the extraction stops with ARCHIVER_INTERNAL. */
  const volatile int *cancel;
  /* The callbacks want the calling thread: no members on other threads. */
  int one_thread;
} archiver_watch;

/* archiver_extract, watched by `watch` (NULL: not watched). */
int archiver_extract_watched(const archiver_format *format, const char *archive,
                             const char *destination, char *message, size_t message_size,
                             const archiver_watch *watch);

/* The same below the folder `destination` is open on (archiver_os.h; the caller keeps it): the
 * destination is never looked up by a path. */
typedef struct archiver_os_folder archiver_os_folder;
int archiver_extract_into(const archiver_format *format, const char *archive,
                          archiver_os_folder *destination, char *message, size_t message_size);

/* What a call does: extract; list each member without writing; or test, decoding and checking
 * every member without writing. */
typedef enum archiver_mode {
  ARCHIVER_MODE_EXTRACT = 0,
  ARCHIVER_MODE_LIST,
  ARCHIVER_MODE_TEST
} archiver_mode;

/* Where a member's name is taken already by something this call did not write. */
typedef enum archiver_existing {
  ARCHIVER_EXISTING_REFUSE = 0, /* the member is refused (ARCHIVER_SKIPPED) */
  ARCHIVER_EXISTING_SKIP,       /* what is there stays, the member is left out, no error */
  ARCHIVER_EXISTING_RENAME,     /* the member is written as "name (2).ext", (3), ... */
  ARCHIVER_EXISTING_OVERWRITE   /* a regular file is replaced at once; anything else refused */
} archiver_existing;

/* The password of an archive, asked for when its first encrypted member is read: `ask` writes
 * a NUL-terminated password of at most `size` bytes into `buffer` and answers 1, or answers 0
 * when there is none. Asked at most once a call; a wrong one is not asked again. */
typedef struct archiver_password {
  void *context;
  int (*ask)(void *context, char *buffer, size_t size);
} archiver_password;
#define ARCHIVER_PASSWORD_SIZE 256

/* One member as a listing shows it. Sizes are -1 where the archive does not tell them. */
typedef struct archiver_listing {
  const char *name; /* UTF-8, as it would be written */
  int64_t size, packed_size;
  int has_time;
  int64_t modified;   /* seconds since 1970 (UTC) */
  const char *method; /* "" when not told */
  char kind;          /* 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link, 'o' other */
  int encrypted;
} archiver_listing;

/* What a call is asked besides its paths. A zeroed record is a plain extraction. */
typedef struct archiver_request {
  archiver_mode mode;
  archiver_existing existing;
  archiver_password password; /* ask NULL: encrypted members are refused (ARCHIVER_ENCRYPTED) */
  void *context;
  /* ARCHIVER_MODE_LIST: each member, in the archive's order. */
  void (*listed)(void *context, const archiver_listing *member);
  /* ARCHIVER_MODE_EXTRACT with ARCHIVER_EXISTING_SKIP: how many members were left out. */
  unsigned long skipped;
  const archiver_watch *watch; /* NULL: not watched */
} archiver_request;

/* archiver_extract and archiver_extract_into as `request` asks (NULL: a plain extraction).
 * List and test create and write nothing; `destination` is not used then and may be NULL. */
int archiver_run(const archiver_format *format, const char *archive, const char *destination,
                 char *message, size_t message_size, archiver_request *request);
int archiver_run_into(const archiver_format *format, const char *archive,
                      archiver_os_folder *destination, char *message, size_t message_size,
                      archiver_request *request);

#define ARCHIVER_RESERVE_VARIABLE "ARCLIB_DISK_RESERVE"
/* The members of a large ZIP are decoded on several threads: by default one per processor (at
 * most 16), for archives of 8 MiB or more. This variable forces a count for every ZIP, small
 * ones too (1: one thread). The outcome is the same on any count. */
#define ARCHIVER_THREADS_VARIABLE "ARCLIB_THREADS"
#define ARCHIVER_DEFAULT_RESERVE (64u * 1024u * 1024u)
/* On Windows each file extracted from an archive that carries a zone (a Zone.Identifier stream,
 * the mark of the web of a download) is given the same zone; "0" in this variable turns that
 * off. */
#define ARCHIVER_ZONE_VARIABLE "ARCLIB_MARK_OF_THE_WEB"

/* Opens the archive and reads its first header, to tell early whether it can be read at all:
 * ARCHIVER_OK, or the error archiver_extract would answer for it. Creates nothing. */
int archiver_probe(const archiver_format *format, const char *archive);

/* --- Command lines ----------------------------------------------------------------------- */

/* In a shape, these stand for a double-quoted, non-empty path; any other word must appear
 * unquoted and exactly as written. */
#define ARCHIVER_WORD_ARCHIVE "\001archive"
#define ARCHIVER_WORD_DESTINATION "\001destination"

typedef struct archiver_paths {
  char *archive;
  char *destination; /* trailing '/' removed, but "/" stays "/" */
} archiver_paths;

/* Matches `line` against `shape`, a NULL-terminated list of words such as
 * {"x", ARCHIVER_WORD_ARCHIVE, ARCHIVER_WORD_DESTINATION, NULL}. Words are separated by runs
 * of blanks or tabs; paths are taken byte for byte between the quotes (there is no escape: '\'
 * is an ordinary byte). Answers ARCHIVER_OK and fills `paths` (free it with
 * archiver_free_paths), ARCHIVER_BAD_COMMAND_LINE for any other shape (a NULL line too), or
 * ARCHIVER_INTERNAL when out of memory; `paths` is left empty unless ARCHIVER_OK. */
int archiver_parse_command_line(const char *line, const char *const *shape, archiver_paths *paths);
void archiver_free_paths(archiver_paths *paths);

/* The whole call of a command-line entry point: parse `line` against `shape`, then extract. */
int archiver_run_command_line(const archiver_format *format, const char *line,
                              const char *const *shape, char *message, size_t message_size);

#ifdef __cplusplus
}
#endif

#endif
