/* cab_reader.h - CAB cabinets read with libmspack, through the OS layer: every cabinet found in
 * the file, with the later cabinets of a set that a first cabinet names, one member at a time.
 */
#ifndef ARCHIVERS_CORE_CAB_READER_H
#define ARCHIVERS_CORE_CAB_READER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/archiver_os.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cab_reader cab_reader;

typedef struct cab_member {
  const char *name; /* the bytes of the archive, NUL-terminated; valid until the next call */
  bool utf8;        /* the name carries the UTF-8 attribute */
  bool read_only;
  int64_t size;
  archiver_os_time modification; /* the DOS time taken as local time */
} cab_member;

/* Opens the cabinets in the file at `path` (also after a stub, such as a self-extractor's) and
 * the other cabinets of the first one's set: those its header names before and after it, each
 * looked up in the same folder, as far as they are there. ARCHIVER_OK; ARCHIVER_UNSUPPORTED
 * (no cabinet, nor a file that starts as one), ARCHIVER_CANNOT_READ (damaged or cut-short
 * headers, a missing file) or ARCHIVER_INTERNAL, `why` then telling (bounded by `size`). */
int cab_reader_open(const char *path, cab_reader **reader, char *why, size_t size);
void cab_reader_close(cab_reader *reader); /* NULL is ignored */

/* The next member; false at the end of the last cabinet. */
bool cab_reader_next(cab_reader *reader, cab_member *member);

/* Reads the current member's data: up to `size` bytes, 0 when all of it was read, -1 on a
 * failure (cab_reader_failure tells), after which the member gives no more data. */
ptrdiff_t cab_reader_read(cab_reader *reader, void *buffer, size_t size);

/* The last failure: an ARCHIVER_* code (ARCHIVER_OK when none) and its text. */
int cab_reader_failure(const cab_reader *reader, const char **text);

/* After the last member: whether a cabinet read is shorter than its header says. */
bool cab_reader_cut_short(const cab_reader *reader);

/* The files the reader reads: the archive first, then the other cabinets of its set. */
size_t cab_reader_paths(const cab_reader *reader, const char *const **paths);

#ifdef __cplusplus
}
#endif

#endif
