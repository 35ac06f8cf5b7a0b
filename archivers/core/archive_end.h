/* archive_end.h - whether an archive that its reader finished without an error really ended.
 *
 * libarchive answers "end of archive" for some archives that were cut short: a RAR whose last
 * header is incomplete, an LZH that stops between members. Each such format has a mark at its
 * end, looked for here once the reader is done; the format's row (formats.c) names its check. */
#ifndef ARCHIVERS_CORE_ARCHIVE_END_H
#define ARCHIVERS_CORE_ARCHIVE_END_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads up to `size` bytes at `offset` of the archive file: how many were read (fewer only at
 * its end), or -1 on an error. */
typedef ptrdiff_t (*archive_end_read_at)(void *context, int64_t offset, void *buffer, size_t size);

typedef struct archive_end_input {
  archive_end_read_at read_at;
  void *context;
  int64_t size;     /* of the archive file */
  int64_t consumed; /* bytes the reader took from it: archive_filter_bytes(reader, 0) */
} archive_end_input;

typedef enum archive_end_verdict {
  ARCHIVE_END_COMPLETE = 0,
  ARCHIVE_END_CUT_SHORT, /* the end mark is missing: data or headers are lost */
  ARCHIVE_END_UNKNOWN,   /* nothing to tell by (encrypted headers, no signature found) */
  ARCHIVE_END_READ_FAILED
} archive_end_verdict;

typedef archive_end_verdict (*archive_end_check)(const archive_end_input *input);

/* The checks themselves. LZH: the byte after the last member is the 0 that ends an LZH file.
 * RAR: the chain of blocks from the signature (after a self-extractor's stub) holds every
 * block whole; RAR 5 ends in its end-of-archive block, RAR 4 in that block or exactly at the
 * end of the file (old writers add none). */
archive_end_verdict archive_end_check_lzh(const archive_end_input *input);
archive_end_verdict archive_end_check_rar(const archive_end_input *input);

/* Whether a tar from which the reader yielded no member is a genuine empty archive rather than
 * data of another kind: its content all zeros (`all_zero`), in whole 512-byte blocks, at most
 * ARCHIVE_END_EMPTY_TAR_LIMIT bytes (end blocks and the padding of one record of the largest
 * common blocking factor). */
#define ARCHIVE_END_EMPTY_TAR_LIMIT (64 * 1024)
bool archive_end_empty_tar(uint64_t content_size, bool all_zero);

#ifdef __cplusplus
}
#endif

#endif
