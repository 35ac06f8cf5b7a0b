/* member_source.h - where the core takes an archive's members from: one reader per decoder
 * (libarchive, lhasa, ...) behind a small table of functions, named by its format's row.
 *
 * A reader hands over each member as the archive holds it: the name's raw bytes and whether the
 * archive declares their charset, the type, size, times, permissions, link target, then the
 * data in blocks. The core reads the name's charset and splits it by the row's name rule, so
 * that a 0x5C second byte of a Shift-JIS character and LZH's 0xFF separators are handled once,
 * the same way for every reader. After the last member the core asks the reader whether the
 * archive really ended there. */
#ifndef ARCHIVERS_CORE_MEMBER_SOURCE_H
#define ARCHIVERS_CORE_MEMBER_SOURCE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/archiver.h"
#include "core/archiver_os.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum archiver_member_type {
  ARCHIVER_MEMBER_FILE = 0,
  ARCHIVER_MEMBER_FOLDER,
  ARCHIVER_MEMBER_SYMLINK,   /* `link` is its target */
  ARCHIVER_MEMBER_HARD_LINK, /* `link` is the name of the member it joins */
  ARCHIVER_MEMBER_OTHER      /* a device, FIFO or socket: refused */
} archiver_member_type;

typedef enum archiver_name_charset {
  /* No charset declared: read by the row's name rule (member_name.h's guess, or bytes). */
  ARCHIVER_CHARSET_UNDECLARED = 0,
  /* Declared, and converted by the reader: UTF-8. */
  ARCHIVER_CHARSET_UTF8
} archiver_name_charset;

/* One member's header. The strings stay valid until the reader's next call of `next`. */
typedef struct archiver_member {
  const char *name; /* NUL-terminated raw bytes; NULL when the reader could not read it */
  archiver_name_charset charset;
  archiver_member_type type;
  const char *link; /* symbolic and hard links; same charset as `name` */
  int64_t size;     /* of the data, -1 when not declared */
  unsigned mode;    /* permission bits (the core keeps 0777 of them) */
  bool has_times;
  archiver_os_times times; /* access = modification when the archive keeps none */
  bool encrypted;
  unsigned attributes; /* Windows attributes: ARCHIVER_OS_READ_ONLY | _HIDDEN | _SYSTEM */
  /* For a listing: the member's packed size where the reader tells it, and its method's name
   * as the archive calls it ("-lh5-", "deflate"), NULL when not told. */
  bool has_packed_size;
  int64_t packed_size;
  const char *method;
} archiver_member;

/* What `next` and `read` answer besides ARCHIVER_OK and the archiver_result errors. */
enum { ARCHIVER_SOURCE_END = 1 };

typedef struct archiver_source archiver_source; /* a reader's open state */

typedef struct archiver_source_type {
  /* Opens the archive at `path` (a UTF-8 path) for the row `format`: ARCHIVER_OK and `*source`,
   * or an archiver_result with a short text in `why` (bounded by `why_size`, "" when none). */
  int (*open)(const archiver_format *format, const char *path, archiver_source **source, char *why,
              size_t why_size);
  /* The next member's header into `*member`: ARCHIVER_OK; ARCHIVER_SOURCE_END after the last;
   * or an archiver_result error, explained by `message`, with `*fatal` set when nothing more
   * can be read (otherwise the next call moves on to the member after it). */
  int (*next)(archiver_source *source, archiver_member *member, bool *fatal);
  /* The next block of the current member's data and its offset in the member: ARCHIVER_OK;
   * ARCHIVER_SOURCE_END when the data is complete (and its check, a CRC, held); or an error as
   * for `next`. */
  int (*read)(archiver_source *source, const void **block, size_t *length, int64_t *offset,
              bool *fatal);
  /* After ARCHIVER_SOURCE_END from `next`: the reader's own checks of what it read last (a
   * trailer): ARCHIVER_OK or an error explained by `message`. */
  int (*finish)(archiver_source *source);
  /* How many bytes of the archive file the reader took: where the row's end mark must be. */
  int64_t (*consumed)(archiver_source *source);
  /* The text of the last error. */
  const char *(*message)(archiver_source *source);
  void (*close)(archiver_source *source);
  /* Readers of formats with encrypted members: `password` is asked when the first encrypted
   * member's data is read. NULL for a reader that reads no encryption. */
  void (*set_password)(archiver_source *source, const archiver_password *password);
} archiver_source_type;

/* The readers. */
extern const archiver_source_type archiver_libarchive_source;
extern const archiver_source_type archiver_lhasa_source;
extern const archiver_source_type archiver_libmspack_source;

#ifdef __cplusplus
}
#endif

#endif
