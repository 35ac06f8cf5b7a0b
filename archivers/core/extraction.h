/* extraction.h - one extraction's state and the functions that work on it, shared by the
 * call (extract.c), the writer (extract_member.c, links.c, placement.c), the result (result.c),
 * listing and testing (list_and_test.c) and the parallel path (parallel.c). Not for the
 * front-ends. */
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

/* What becomes of a member whose name is taken by something this call did not write. */
typedef enum placing { PLACE_NEW, PLACE_OVER, PLACE_LEFT_OUT, PLACE_REFUSED } placing;

/* Where a member goes: the folder that holds it (the folder cache's), its leaf there (its own
 * name, or the numbered one in `numbered`), and how. */
typedef struct placed {
  archiver_os_folder *folder;
  const char *leaf;
  placing how;
  char numbered[MEMBER_LEAF_SIZE];
} placed;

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
/* Whether an encrypted member's data can be asked for: the reader decrypts and the caller has a
 * password to give. */
bool archiver_can_decrypt(const extraction *e);
uint64_t archiver_disk_reserve(void);

/* --- The writer (extract_member.c, links.c) ---------------------------------------------- */

/* Extracts the member whose header the source has just given (e->member its index). */
void archiver_extract_member(extraction *e, const archiver_member *member);
/* Copies the member's data into `file` below `folder`; with no file, only reads and checks it.
 * False after reporting a failure. */
bool archiver_copy_data(extraction *e, const archiver_member *member, archiver_os_folder *folder,
                        archiver_os_file *file, const char *name);
/* Gives the folders this call made their attributes, now that their members are in, and
 * forgets them. */
void archiver_mark_folders(extraction *e);
/* The member at e->parts as a symbolic link, or as a hard link to a file this call wrote. */
void archiver_make_symlink(extraction *e, const archiver_member *member, const char *name);
void archiver_make_hard_link(extraction *e, const archiver_member *member, const char *name);

/* --- Placing a member (placement.c) ------------------------------------------------------ */

/* A member's name as the core takes it; NULL when out of memory. Valid until the next call. */
const char *archiver_member_name(extraction *e, const archiver_member *member);
/* `raw` (a member's name or a link's target) as the core takes it, in the buffer of `slot`
 * (MEMBER_NAME or LINK_TARGET); NULL when out of memory. Valid until the next call for `slot`. */
const char *archiver_read_name(extraction *e, const char *raw, archiver_name_charset charset,
                               int slot);
/* The folder that holds the member at e->parts, made when missing; NULL after reporting why
 * not. */
archiver_os_folder *archiver_parent_of(extraction *e, const char *name);
/* Where the member at e->parts goes, into `at`: its folder, made when missing, and its leaf
 * there by the caller's choice for a name that exists. False when it goes nowhere (reported
 * unless the caller chose to leave it out). `file`: the member is a regular file, which alone
 * may go over an existing one. */
bool archiver_place(extraction *e, const char *name, bool file, placed *at);
/* Reports `status`, the OS's answer to making the member's entry at `at`: a name taken, or
 * `what` failed. True when the entry was made. */
bool archiver_made(extraction *e, const placed *at, archiver_os_status status, const char *name,
                   const char *what);
/* Reports the member refused because its name is taken, by the cause; `otherwise` when the
 * name was simply there before. `folder` may be NULL. */
void archiver_fail_taken(extraction *e, archiver_os_folder *folder, const char *name,
                         const char *otherwise);
/* Removes the file or link at `leaf` when this call made it under that very name: a later
 * member of the same name takes its place. */
bool archiver_remove_own_file(extraction *e, archiver_os_folder *folder, const char *leaf);
/* Whether `id` is a file this call wrote; and records that this call made `id` (`flag`). */
bool archiver_is_own_file(extraction *e, const archiver_os_id *id);
void archiver_remember(extraction *e, const archiver_os_id *id, uint32_t flag);

/* --- The result (result.c) --------------------------------------------------------------- */

/* Keeps the first failure as the result, except that damage to the archive replaces an
 * earlier refusal; `name`, when given, is added to the message. */
void archiver_fail(extraction *e, int code, const char *name, const char *format, ...);
/* archiver_fail with `what` and the OS's last error. */
void archiver_fail_os(extraction *e, int code, const char *name, const char *what);
/* Reports the source's failure `code` to give a header, with the source's message. */
void archiver_fail_header(extraction *e, int code);
/* No member after this one is read (a full disk, a cancel, memory). */
void archiver_stop(extraction *e);
/* After the source's last member: its own checks, an empty archive the format never has, and
 * the end mark of every file of the archive's set. */
void archiver_check_end(extraction *e);
/* Adds to the message what it should say besides the failure: names written escaped, files
 * written without their marks. */
void archiver_add_notes(extraction *e);

/* List and test: the member whose header the source has just given, nothing written. */
void archiver_list_or_test_member(extraction *e, const archiver_member *member);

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
