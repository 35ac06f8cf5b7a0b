/* gzip_stream.h - a tar, gzip or zstd input decoded with zlib or libzstd and handed to
 * libarchive through read callbacks, so that the CRC-32 and the length in every gzip member's
 * trailer, and each zstd frame's checksum, are checked.
 *
 * The input is taken as it is when it starts with neither magic (a plain tar). A gzip stream
 * may hold several members one after the other, a zstd stream several frames (skippable ones
 * too); what follows the last is ignored. When the decoded data starts with a magic again, it
 * is decoded once more, up to GZIP_STREAM_MAX_LAYERS layers of either kind; a deeper nesting
 * (such as a gzip that decodes to itself) fails instead of growing the chain of decoders
 * without end. */
#ifndef ARCHIVERS_CORE_GZIP_STREAM_H
#define ARCHIVERS_CORE_GZIP_STREAM_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct archive;

#define GZIP_STREAM_MAX_LAYERS 4

/* Reads up to `size` bytes of the input: how many were read, 0 at its end, -1 on an error. */
typedef ptrdiff_t (*gzip_stream_source)(void *context, void *buffer, size_t size);

typedef enum gzip_stream_error {
  GZIP_STREAM_OK = 0,
  GZIP_STREAM_READ_FAILED, /* the source answered -1 */
  GZIP_STREAM_DAMAGED,     /* bad deflate data, a CRC-32 or length mismatch, or cut short */
  GZIP_STREAM_TOO_DEEP,    /* gzip nested more than GZIP_STREAM_MAX_LAYERS deep */
  GZIP_STREAM_NO_MEMORY
} gzip_stream_error;

typedef struct gzip_stream gzip_stream;

/* A stream over `source`, nothing read yet; NULL when out of memory. `block_size` is the size
 * of each block handed on (0: a default of 1 MiB; at least 16). The source stays the caller's. */
gzip_stream *gzip_stream_new(gzip_stream_source source, void *context, size_t block_size);
void gzip_stream_free(gzip_stream *stream); /* NULL is ignored */

/* Opens `reader` (formats already enabled, no filters needed) on the decoded data with
 * archive_read_open(); answers its ARCHIVE_* status. The stream must outlive the reader's use;
 * closing the reader does not free it. A failure of the stream shows in the reader as
 * ARCHIVE_FATAL with the text of gzip_stream_message(). */
int gzip_stream_open_reader(gzip_stream *stream, struct archive *reader);

/* Reads the next block of decoded data: its length (0 at the end, -1 on a failure, see
 * gzip_stream_failure()); `*block` stays valid until the next call. */
ptrdiff_t gzip_stream_read(gzip_stream *stream, const void **block);

/* Decodes whatever the reader left unread, so that the trailers of all members are checked and
 * the content is known whole: GZIP_STREAM_OK, or the failure. */
gzip_stream_error gzip_stream_finish(gzip_stream *stream);

gzip_stream_error gzip_stream_failure(const gzip_stream *stream);
/* A short text of the failure ("" when none), for a result message. */
const char *gzip_stream_message(const gzip_stream *stream);

/* How many gzip and zstd layers were found so far: 0 for an input taken as it is. */
int gzip_stream_layers(const gzip_stream *stream);
/* Decoded bytes handed on so far, and whether every one of them was zero. */
uint64_t gzip_stream_content_size(const gzip_stream *stream);
bool gzip_stream_content_all_zero(const gzip_stream *stream);

#ifdef __cplusplus
}
#endif

#endif
