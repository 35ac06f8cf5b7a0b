/* extraction.h - one extraction's state, shared by the single-thread path (extract.c) and the
 * parallel one (parallel.c). Not for the front-ends. */
#ifndef ARCHIVERS_CORE_EXTRACTION_H
#define ARCHIVERS_CORE_EXTRACTION_H

#include "core/internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A reader that keeps failing on headers without moving on is given up. */
enum { MAX_HEADER_FAILURES = 64, MESSAGE_SIZE = 512, RESERVE_CHECK_BYTES = 1 << 20 };
/* Room for one component of a name with a number added ("name (2).ext"). */
enum { MEMBER_LEAF_SIZE = 1024 };

/* Room for a name as the core reads it; one for member names, one for link targets. */
typedef struct name_buffer {
  char *text;
  size_t capacity;
} name_buffer;

enum { MEMBER_NAME, LINK_TARGET };

/* Flags of the identities this call made. */
enum { WROTE_FILE = 1, CREATED_FOLDER = 2, MADE_LINK = 4 };

typedef struct extraction {
  const archiver_format *format;
  const char *archive_path;
  /* The open member source (the format row's reader) this extraction takes members from. */
  archiver_source *source;
  uint64_t reserve;
  uint64_t unchecked_bytes; /* written since the free space was last looked at */
  /* Along the current member's path; and a second one for the targets of hard links. */
  archiver_folder_cache folders, targets;
  archiver_folder_events events;
  /* What this call wrote or created, by identity: only such a file or symbolic link may be
   * replaced by a later member of the same name (an archive's later copy supersedes its
   * earlier one), only such a file be the target of a hard link, and only such a folder get
   * the archive's times. */
  archiver_id_table made;
  archiver_name_parts parts, target_parts;
  name_buffer names[2];
  /* The archive's zone (its mark of the web), given to every file written; and how many files
   * the file system could not give their marks. */
  char *zone;
  size_t zone_size;
  unsigned long unmarked;
  /* Folders this call made that carry attributes, applied at the end: a read-only folder stays
   * writable until its members are in. */
  struct marked_folder *marked_folders;
  size_t marked_count, marked_capacity;
  /* Names valid in no charset, written escaped: how many, and the first. */
  unsigned long escaped;
  char first_escaped[128];
  unsigned long members; /* headers the reader gave */
  bool ended;            /* the reader reached the end of the archive */
  archiver_os_cp932 *cp932;
  bool cp932_missing;
  int result;
  char message[MESSAGE_SIZE];
  bool stop;
  /* Where things happened, by the member's index in the archive: the failure reported, the
   * first damage (with its message, also when not reported), the stop. */
  size_t member, failed_at, read_failed_at, stopped_at;
  int first_result; /* the result as it was first set, before damage replaced it */
  bool read_failed;
  char read_message[MESSAGE_SIZE];
  /* What the caller asked besides the paths (a zeroed record when nothing), and whether the
   * caller gave a password when it was asked for one. */
  archiver_request *request;
  bool password_given;
  name_buffer listed;         /* a listed member's path, its components joined by '/' */
  unsigned long long written; /* bytes of member data this extraction wrote */
} extraction;

/* Sets every field for a new call (reserve from the environment); opens nothing. */
void archiver_extraction_init(extraction *e, const archiver_format *format, const char *archive);
/* Opens the folder caches on handles of their own on the open `destination`, and reads the
 * archive's zone unless the environment turns that off; false when it cannot. An
 * out-of-memory failure is left in e->result. */
bool archiver_extraction_open(extraction *e, archiver_os_folder *destination);
/* Sets the times and attributes of the folders this extraction made and frees all but the
 * reader. */
void archiver_extraction_close(extraction *e);

/* Extracts the member whose header the source has just given (e->member its index). */
void archiver_extract_member(extraction *e, const archiver_member *member);
/* Copies the member's data into `file` below `folder`; with no file, only reads and checks it.
 * False after reporting a failure. */
bool archiver_copy_data(extraction *e, const archiver_member *member, archiver_os_folder *folder,
                        archiver_os_file *file, const char *name);
/* Whether an encrypted member's data can be asked for: the reader decrypts and the caller has a
 * password to give. */
bool archiver_can_decrypt(const extraction *e);
/* List and test: the member whose header the source has just given, nothing written. */
void archiver_list_or_test_member(extraction *e, const archiver_member *member);
/* The first failure is kept as the result (see extract.c). */
void archiver_fail(extraction *e, int code, const char *name, const char *format, ...);
/* A member's name as the core takes it; NULL when out of memory. Valid until the next call. */
const char *archiver_member_name(extraction *e, const archiver_member *member);
/* Reports the source's failure `code` to give a header, as extract.c does. */
void archiver_fail_header(extraction *e, int code);
uint64_t archiver_disk_reserve(void);

/* Extracts on several threads when the format, the archive and the settings allow it and the
 * outcome is the same as on one: the result, with `message` written; or -1, having changed
 * nothing, when the single-thread path is to run instead. `e` is open on the destination. */
int archiver_extract_parallel(extraction *e, archiver_os_folder *destination, char *message,
                              size_t message_size);
/* The threads archiver_extract_parallel would use on `archive` (1: the single-thread path),
 * but for the disk reserve. */
unsigned archiver_parallel_threads(const archiver_format *format, const char *archive);

#ifdef __cplusplus
}
#endif

#endif
