/* gzip_stream.c - a chain of zlib and zstd decoders between an input and libarchive. */
#include "core/gzip_stream.h"

#include <archive.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

enum { kDefaultBlockSize = 1024 * 1024, kMinBlockSize = 16, kMessageSize = 160 };

/* Layer 0 reads the input; each further layer decodes the blocks of the one below it. */
typedef struct layer {
  unsigned char *block;
  size_t length;
  bool pending;      /* the block was looked at while building the chain, not yet handed on */
  bool inflating;    /* `z` is initialised */
  bool member_ended; /* the last member's trailer (a zstd frame's end) was read and checked */
  bool ended;        /* nothing more comes from this layer */
  z_stream z;
  ZSTD_DStream *zstd; /* instead of `z`, for a zstd layer */
  ZSTD_inBuffer in;   /* what `zstd` reads from the layer below */
  bool input_ended;   /* the layer below has nothing more for `zstd` */
} layer;

struct gzip_stream {
  gzip_stream_source source;
  void *context;
  size_t block_size;
  layer layers[GZIP_STREAM_MAX_LAYERS + 1];
  int count; /* layers built; 0 until the first read */
  gzip_stream_error failure;
  char message[kMessageSize];
  uint64_t content_size;
  bool all_zero;
};

static ptrdiff_t fail(gzip_stream *stream, gzip_stream_error failure, const char *text,
                      const char *detail) {
  if (stream->failure == GZIP_STREAM_OK) {
    stream->failure = failure;
    snprintf(stream->message, sizeof stream->message, "%s%s%s", text, detail ? ": " : "",
             detail ? detail : "");
  }
  return -1;
}

static bool starts_gzip(const unsigned char *data, size_t length) {
  /* Magic and the deflate method, as every gzip writer puts them. */
  return length >= 3 && data[0] == 0x1F && data[1] == 0x8B && data[2] == 8;
}

/* A zstd frame, or a skippable frame (which some writers put first). */
static bool starts_zstd(const unsigned char *data, size_t length) {
  return length >= 4 &&
         ((data[0] == 0x28 && data[1] == 0xB5 && data[2] == 0x2F && data[3] == 0xFD) ||
          ((data[0] & 0xF0) == 0x50 && data[1] == 0x2A && data[2] == 0x4D && data[3] == 0x18));
}

static ptrdiff_t next_block(gzip_stream *stream, int index);

/* Points layer `index`'s decoder at the next block of the layer below: its length, 0 at the
 * end, -1 on a failure. */
static ptrdiff_t refill(gzip_stream *stream, int index) {
  layer *below = &stream->layers[index - 1];
  ptrdiff_t length = next_block(stream, index - 1);
  if (length <= 0) return length;
  stream->layers[index].z.next_in = below->block;
  stream->layers[index].z.avail_in = (uInt)length;
  stream->layers[index].in = (ZSTD_inBuffer){below->block, (size_t)length, 0};
  return length;
}

/* As inflate_block, for zstd frames: one after the other; after a complete frame, what starts
 * with neither a frame's nor a skippable frame's first byte is not data. zstd checks a frame's
 * checksum where the writer put one. */
static ptrdiff_t zstd_block(gzip_stream *stream, int index) {
  layer *self = &stream->layers[index];
  ZSTD_outBuffer out = {self->block, stream->block_size, 0};
  while (out.pos < out.size && !self->ended && stream->failure == GZIP_STREAM_OK) {
    if (self->in.pos == self->in.size && !self->input_ended) {
      ptrdiff_t got = refill(stream, index);
      if (got < 0) break;
      self->input_ended = got == 0;
    }
    if (self->member_ended) {
      const unsigned char *next = (const unsigned char *)self->in.src + self->in.pos;
      if (self->input_ended || (next[0] != 0x28 && (next[0] & 0xF0) != 0x50)) {
        self->ended = true;
        break;
      }
    }
    /* With the input ended, a call still hands on what the decoder holds. */
    size_t hint = ZSTD_decompressStream(self->zstd, &out, &self->in);
    if (ZSTD_isError(hint)) {
      fail(stream,
           ZSTD_getErrorCode(hint) == ZSTD_error_memory_allocation ? GZIP_STREAM_NO_MEMORY
                                                                   : GZIP_STREAM_DAMAGED,
           "zstd data damaged", ZSTD_getErrorName(hint));
      break;
    }
    self->member_ended = hint == 0;
    if (self->input_ended && !self->member_ended && out.pos < out.size) {
      fail(stream, GZIP_STREAM_DAMAGED, "zstd data cut short", NULL);
      self->ended = true;
    }
  }
  self->length = out.pos;
  if (self->length == 0 && stream->failure != GZIP_STREAM_OK) return -1;
  return (ptrdiff_t)self->length;
}

/* Decodes into layer `index`'s block until it is full or the data ends: its length. When the
 * data is cut short or its deflate stream broken, what was decoded before is still handed on,
 * and the next call fails. */
static ptrdiff_t inflate_block(gzip_stream *stream, int index) {
  layer *self = &stream->layers[index];
  z_stream *z = &self->z;
  z->next_out = self->block;
  z->avail_out = (uInt)stream->block_size;
  while (z->avail_out > 0 && !self->ended && stream->failure == GZIP_STREAM_OK) {
    if (z->avail_in == 0) {
      ptrdiff_t got = refill(stream, index);
      if (got < 0) break;
      if (got == 0) {
        if (!self->member_ended) fail(stream, GZIP_STREAM_DAMAGED, "gzip data cut short", NULL);
        self->ended = true;
        break;
      }
    }
    if (self->member_ended) {
      /* Another member follows only where the magic does; anything else after a complete
       * member (such as the zeros of a tape block) is not data. */
      if (z->next_in[0] != 0x1F) {
        self->ended = true;
        break;
      }
      if (inflateReset(z) != Z_OK) {
        fail(stream, GZIP_STREAM_NO_MEMORY, "out of memory", NULL);
        break;
      }
      self->member_ended = false;
    }
    int status = inflate(z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      self->member_ended = true;
    } else if (status == Z_MEM_ERROR) {
      fail(stream, GZIP_STREAM_NO_MEMORY, "out of memory", NULL);
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      /* zlib's gzip mode checks each trailer: "incorrect data check" is a CRC-32 mismatch,
       * "incorrect length check" a length mismatch. Then the whole member is known bad, and
       * the rest of its data is not handed on. */
      const char *why = z->msg ? z->msg : "bad data";
      fail(stream, GZIP_STREAM_DAMAGED, "gzip data damaged", why);
      if (strstr(why, "incorrect data check") || strstr(why, "incorrect length check")) {
        return -1;
      }
    }
  }
  self->length = stream->block_size - z->avail_out;
  if (self->length == 0 && stream->failure != GZIP_STREAM_OK) return -1;
  return (ptrdiff_t)self->length;
}

static ptrdiff_t next_block(gzip_stream *stream, int index) {
  layer *self = &stream->layers[index];
  if (self->pending) {
    self->pending = false;
    return (ptrdiff_t)self->length;
  }
  if (stream->failure != GZIP_STREAM_OK) return -1;
  if (index > 0) {
    return self->zstd != NULL ? zstd_block(stream, index) : inflate_block(stream, index);
  }
  /* Whole blocks, however little each read gives: the magic is looked for in the first. */
  self->length = 0;
  while (!self->ended && self->length < stream->block_size) {
    ptrdiff_t got = stream->source(stream->context, self->block + self->length,
                                   stream->block_size - self->length);
    if (got < 0) return fail(stream, GZIP_STREAM_READ_FAILED, "cannot read the archive", NULL);
    if (got == 0) self->ended = true;
    self->length += (size_t)got;
  }
  return (ptrdiff_t)self->length;
}

/* NULL, or why the layer could not be added. */
static const char *add_layer(gzip_stream *stream, bool zstd) {
  layer *self = &stream->layers[stream->count];
  self->block = malloc(stream->block_size);
  if (self->block == NULL) return "out of memory";
  if (zstd) {
    /* A frame starts with its magic, so a layer is its first frame's member already. Its
     * decoder fails to start for want of memory, or of the zstd library in the decoder. */
    self->zstd = ZSTD_createDStream();
    if (self->zstd == NULL || ZSTD_isError(ZSTD_initDStream(self->zstd))) {
      return "cannot start the zstd decoder";
    }
  } else if (stream->count > 0) {
    memset(&self->z, 0, sizeof self->z);
    /* 16 + 15: a gzip wrapper (header and checked trailer) around a 32 KiB window. */
    if (inflateInit2(&self->z, 16 + 15) != Z_OK) return "out of memory";
    self->inflating = true;
  }
  ++stream->count;
  return NULL;
}

/* Builds the chain: one more decoder for as long as the data starts with the gzip or the zstd
 * magic. */
static bool build_chain(gzip_stream *stream) {
  bool zstd = false;
  for (;;) {
    const char *failed = add_layer(stream, zstd);
    if (failed != NULL) {
      fail(stream, GZIP_STREAM_NO_MEMORY, failed, NULL);
      return false;
    }
    layer *top = &stream->layers[stream->count - 1];
    if (next_block(stream, stream->count - 1) < 0) return false;
    top->pending = true;
    zstd = starts_zstd(top->block, top->length);
    if (!zstd && !starts_gzip(top->block, top->length)) return true;
    if (stream->count > GZIP_STREAM_MAX_LAYERS) {
      fail(stream, GZIP_STREAM_TOO_DEEP, "gzip nested too deeply", NULL);
      return false;
    }
  }
}

gzip_stream *gzip_stream_new(gzip_stream_source source, void *context, size_t block_size) {
  gzip_stream *stream = calloc(1, sizeof *stream);
  if (stream == NULL) return NULL;
  stream->source = source;
  stream->context = context;
  stream->block_size = block_size == 0              ? kDefaultBlockSize
                       : block_size < kMinBlockSize ? kMinBlockSize
                                                    : block_size;
  stream->all_zero = true;
  return stream;
}

void gzip_stream_free(gzip_stream *stream) {
  if (stream == NULL) return;
  for (int i = 0; i <= GZIP_STREAM_MAX_LAYERS; ++i) {
    if (stream->layers[i].inflating) inflateEnd(&stream->layers[i].z);
    ZSTD_freeDStream(stream->layers[i].zstd);
    free(stream->layers[i].block);
  }
  free(stream);
}

ptrdiff_t gzip_stream_read(gzip_stream *stream, const void **block) {
  if (stream->count == 0 && !build_chain(stream)) return -1;
  int top = stream->count - 1;
  ptrdiff_t length = next_block(stream, top);
  if (length <= 0) return length;
  const unsigned char *data = stream->layers[top].block;
  *block = data;
  stream->content_size += (uint64_t)length;
  for (ptrdiff_t i = 0; stream->all_zero && i < length; ++i) {
    if (data[i] != 0) stream->all_zero = false;
  }
  return length;
}

gzip_stream_error gzip_stream_finish(gzip_stream *stream) {
  const void *block;
  while (gzip_stream_read(stream, &block) > 0) {
  }
  return stream->failure;
}

gzip_stream_error gzip_stream_failure(const gzip_stream *stream) { return stream->failure; }

const char *gzip_stream_message(const gzip_stream *stream) { return stream->message; }

int gzip_stream_layers(const gzip_stream *stream) {
  return stream->count > 0 ? stream->count - 1 : 0;
}

uint64_t gzip_stream_content_size(const gzip_stream *stream) { return stream->content_size; }

bool gzip_stream_content_all_zero(const gzip_stream *stream) { return stream->all_zero; }

static la_ssize_t read_callback(struct archive *reader, void *client, const void **block) {
  gzip_stream *stream = client;
  ptrdiff_t length = gzip_stream_read(stream, block);
  if (length < 0) {
    /* EIO, not the "wrong format" errno: damage is no reason to try another reader. */
    archive_set_error(reader, EIO, "%s", stream->message);
    return -1;
  }
  return (la_ssize_t)length;
}

int gzip_stream_open_reader(gzip_stream *stream, struct archive *reader) {
  return archive_read_open(reader, stream, NULL, read_callback, NULL);
}
