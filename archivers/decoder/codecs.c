/* The codec libraries few archives need, bound on first use: the decoder starts with libz,
 * libdeflate and the C library alone, and libarchive, linked in statically, calls the stubs
 * below, which load their library when a member first needs it and then forward to it.
 *
 * By then the decoder is confined. decoder_codecs_find opens each library's file beforehand,
 * so that Landlock lets it read exactly those files; loading maps them (seccomp allows mmap and
 * mprotect). A library that cannot be loaded makes the member's decoder fail to start with the
 * library's own error, and libarchive fails that member. Nettle's functions cannot fail: an AES
 * member then ends the decoder with a clear error. */
#define _GNU_SOURCE
#include "decoder/codecs.h"

#include <bzlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <lzma.h>
#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "core/archiver.h"
#include "decoder/decoder.h"
#include "decoder/test_hooks.h"

typedef enum LibraryId { kBz2, kLzma, kZstd, kNettle, kLibraryCount } LibraryId;

typedef struct Library {
  const char *soname;
  const char *use; /* what it decodes, for the message */
  int cannot_fail; /* its functions return no error: unloadable, it ends the decoder */
} Library;

static const Library kLibraries[kLibraryCount] = {
    [kBz2] = {"libbz2.so.1.0", "bzip2", 0},
    [kLzma] = {"liblzma.so.5", "LZMA and xz", 0},
    [kZstd] = {"libzstd.so.1", "zstd", 0},
    [kNettle] = {"libnettle.so.8", "AES encryption", 1},
};

/* The functions libarchive and the core call, as the libraries' headers declare them (the
 * compiler holds each stub to its declaration): the library, whether a call loads it, the return
 * type, the name, the parameters, the arguments and, for F, what it answers while its library is
 * not loaded. A function that only ends or describes what a loading function began never loads
 * its library: unloaded, there is nothing to end (the core ends its zstd streams, NULL ones
 * included, and asks whether there is bzip2 at every tar request). */
#define ZSTD_UNLOADED ((size_t)-ZSTD_error_memory_allocation)
#define ZSTD_ERROR(code) ((code) > (size_t)-ZSTD_error_maxCode)
#define CODEC_FUNCTIONS(F, V)                                                                   \
  F(kBz2, 1, int, BZ2_bzDecompressInit, (bz_stream * s, int verbosity, int small),              \
    (s, verbosity, small), BZ_MEM_ERROR)                                                        \
  F(kBz2, 1, int, BZ2_bzDecompress, (bz_stream * s), (s), BZ_PARAM_ERROR)                       \
  F(kBz2, 0, int, BZ2_bzDecompressEnd, (bz_stream * s), (s), BZ_PARAM_ERROR)                    \
  F(kBz2, 0, const char *, BZ2_bzlibVersion, (void), (), "1.0 (loaded when needed)")            \
  F(kLzma, 1, lzma_ret, lzma_stream_decoder, (lzma_stream * s, uint64_t limit, uint32_t flags), \
    (s, limit, flags), LZMA_MEM_ERROR)                                                          \
  F(kLzma, 1, lzma_ret, lzma_alone_decoder, (lzma_stream * s, uint64_t limit), (s, limit),      \
    LZMA_MEM_ERROR)                                                                             \
  F(kLzma, 1, lzma_ret, lzma_raw_decoder, (lzma_stream * s, const lzma_filter *filters),        \
    (s, filters), LZMA_MEM_ERROR)                                                               \
  F(kLzma, 1, lzma_ret, lzma_properties_decode,                                                 \
    (lzma_filter * filter, const lzma_allocator *allocator, const uint8_t *props, size_t size), \
    (filter, allocator, props, size), LZMA_MEM_ERROR)                                           \
  F(kLzma, 1, lzma_ret, lzma_code, (lzma_stream * s, lzma_action action), (s, action),          \
    LZMA_PROG_ERROR)                                                                            \
  F(kLzma, 1, uint32_t, lzma_crc32, (const uint8_t *buffer, size_t size, uint32_t crc),         \
    (buffer, size, crc), 0)                                                                     \
  V(kLzma, 0, lzma_end, (lzma_stream * s), (s))                                                 \
  F(kZstd, 1, size_t, ZSTD_DStreamOutSize, (void), (), ZSTD_BLOCKSIZE_MAX)                      \
  F(kZstd, 1, ZSTD_DStream *, ZSTD_createDStream, (void), (), NULL)                             \
  F(kZstd, 1, size_t, ZSTD_initDStream, (ZSTD_DStream * stream), (stream), ZSTD_UNLOADED)       \
  F(kZstd, 1, size_t, ZSTD_decompressStream,                                                    \
    (ZSTD_DStream * stream, ZSTD_outBuffer * out, ZSTD_inBuffer * in), (stream, out, in),       \
    ZSTD_UNLOADED)                                                                              \
  F(kZstd, 0, size_t, ZSTD_freeDStream, (ZSTD_DStream * stream), (stream), 0)                   \
  F(kZstd, 0, unsigned, ZSTD_isError, (size_t code), (code), ZSTD_ERROR(code))                  \
  F(kZstd, 0, ZSTD_ErrorCode, ZSTD_getErrorCode, (size_t code), (code),                         \
    ZSTD_ERROR(code) ? (ZSTD_ErrorCode)(0 - code) : ZSTD_error_no_error)                        \
  F(kZstd, 0, const char *, ZSTD_getErrorName, (size_t code), (code),                           \
    "the zstd library libzstd.so.1 cannot be loaded")                                           \
  V(kNettle, 1, nettle_aes128_set_encrypt_key, (struct aes128_ctx * ctx, const uint8_t *key),   \
    (ctx, key))                                                                                 \
  V(kNettle, 1, nettle_aes192_set_encrypt_key, (struct aes192_ctx * ctx, const uint8_t *key),   \
    (ctx, key))                                                                                 \
  V(kNettle, 1, nettle_aes256_set_encrypt_key, (struct aes256_ctx * ctx, const uint8_t *key),   \
    (ctx, key))                                                                                 \
  V(kNettle, 1, nettle_aes128_encrypt,                                                          \
    (const struct aes128_ctx *ctx, size_t length, uint8_t *dst, const uint8_t *src),            \
    (ctx, length, dst, src))                                                                    \
  V(kNettle, 1, nettle_aes192_encrypt,                                                          \
    (const struct aes192_ctx *ctx, size_t length, uint8_t *dst, const uint8_t *src),            \
    (ctx, length, dst, src))                                                                    \
  V(kNettle, 1, nettle_aes256_encrypt,                                                          \
    (const struct aes256_ctx *ctx, size_t length, uint8_t *dst, const uint8_t *src),            \
    (ctx, length, dst, src))                                                                    \
  V(kNettle, 1, nettle_hmac_sha1_set_key,                                                       \
    (struct hmac_sha1_ctx * ctx, size_t length, const uint8_t *key), (ctx, length, key))        \
  V(kNettle, 1, nettle_hmac_sha1_update,                                                        \
    (struct hmac_sha1_ctx * ctx, size_t length, const uint8_t *data), (ctx, length, data))      \
  V(kNettle, 1, nettle_hmac_sha1_digest,                                                        \
    (struct hmac_sha1_ctx * ctx, size_t length, uint8_t * digest), (ctx, length, digest))       \
  V(kNettle, 1, nettle_pbkdf2_hmac_sha1,                                                        \
    (size_t key_length, const uint8_t *key, unsigned iterations, size_t salt_length,            \
     const uint8_t *salt, size_t length, uint8_t *dst),                                         \
    (key_length, key, iterations, salt_length, salt, length, dst))

#define FUNCTION_ID(library, loads, type, name, ...) kFunction_##name,
#define VOID_FUNCTION_ID(library, loads, name, ...) kFunction_##name,
enum { CODEC_FUNCTIONS(FUNCTION_ID, VOID_FUNCTION_ID) kFunctionCount };

#define FUNCTION_ROW(library, loads, type, name, ...) {library, #name},
#define VOID_FUNCTION_ROW(library, loads, name, ...) {library, #name},
static const struct {
  LibraryId library;
  const char *name;
} kFunctions[kFunctionCount] = {CODEC_FUNCTIONS(FUNCTION_ROW, VOID_FUNCTION_ROW)};

enum { kUnknown, kLoaded, kFailed };

/* One library's state: its file, found before confinement (empty: searched by soname), and,
 * once loaded, its functions. A process forked from the service inherits them loaded. */
static struct {
  _Atomic int state;
  char file[4096];
  char error[256];
} libraries[kLibraryCount];
static void *functions[kFunctionCount];
static pthread_mutex_t loading = PTHREAD_MUTEX_INITIALIZER;

static int Load(LibraryId id) {
  pthread_mutex_lock(&loading);
  if (atomic_load_explicit(&libraries[id].state, memory_order_relaxed) == kUnknown) {
    const char *file = libraries[id].file[0] != '\0' ? libraries[id].file : kLibraries[id].soname;
    void *handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    int state = handle != NULL ? kLoaded : kFailed;
    for (size_t i = 0; handle != NULL && i < kFunctionCount; ++i) {
      if (kFunctions[i].library != id) continue;
      functions[i] = dlsym(handle, kFunctions[i].name);
      if (functions[i] == NULL) state = kFailed;
    }
    if (state == kFailed) {
      const char *why = dlerror();
      snprintf(libraries[id].error, sizeof libraries[id].error, "%s", why ? why : "not found");
    }
    /* A library lacking a function stays mapped, unused: its constructors may have run. */
    atomic_store_explicit(&libraries[id].state, state, memory_order_release);
  }
  pthread_mutex_unlock(&loading);
  return atomic_load_explicit(&libraries[id].state, memory_order_acquire);
}

/* Whether the library's functions may be called; `load`: it is loaded now if it has not been. */
static int Ready(LibraryId id, int load) {
  int state = atomic_load_explicit(&libraries[id].state, memory_order_acquire);
  if (state == kUnknown && load) state = Load(id);
  if (state == kFailed && kLibraries[id].cannot_fail) {
    char message[512];
    snprintf(message, sizeof message, "cannot load %s for %s: %s", kLibraries[id].soname,
             kLibraries[id].use, libraries[id].error);
    decoder_abandon(ARCHIVER_INTERNAL, message);
  }
  return state == kLoaded;
}

#define STUB(library, loads, type, name, parameters, arguments, unloaded)                    \
  type name parameters {                                                                     \
    return Ready(library, loads) ? ((__typeof__(&name))functions[kFunction_##name])arguments \
                                 : (unloaded);                                               \
  }
#define VOID_STUB(library, loads, name, parameters, arguments)                             \
  void name parameters {                                                                   \
    if (Ready(library, loads)) ((__typeof__(&name))functions[kFunction_##name]) arguments; \
  }
CODEC_FUNCTIONS(STUB, VOID_STUB)

size_t decoder_codecs_find(int *fds, size_t room, const char *archive) {
  Dl_info zlib;
  const char *slash = NULL;
  if (dladdr((const void *)&inflate, &zlib) != 0 && zlib.dli_fname != NULL) {
    slash = strrchr(zlib.dli_fname, '/');
  }
  size_t count = 0;
  for (int id = 0; id < kLibraryCount; ++id) {
    if (atomic_load_explicit(&libraries[id].state, memory_order_acquire) != kUnknown) continue;
    char step[64];
    snprintf(step, sizeof step, "load-%s", kLibraries[id].soname);
    if (decoder_test_fault(archive, step)) {
      snprintf(libraries[id].error, sizeof libraries[id].error, "refused by the test");
      atomic_store_explicit(&libraries[id].state, kFailed, memory_order_release);
      continue;
    }
    /* The distribution installs them where it installs libz (Debian: /usr/lib/<triplet>). */
    int fd = -1;
    if (slash != NULL && count < room) {
      snprintf(libraries[id].file, sizeof libraries[id].file, "%.*s/%s",
               (int)(slash - zlib.dli_fname), zlib.dli_fname, kLibraries[id].soname);
      fd = open(libraries[id].file, O_PATH | O_CLOEXEC);
    }
    if (fd >= 0) {
      fds[count++] = fd;
    } else {
      /* Elsewhere: found by the loader's own search, which a confined decoder cannot make. */
      libraries[id].file[0] = '\0';
      Load((LibraryId)id);
    }
  }
  return count;
}

void decoder_codecs_load_all(void) {
  for (int id = 0; id < kLibraryCount; ++id) {
    if (atomic_load_explicit(&libraries[id].state, memory_order_acquire) == kUnknown) {
      Load((LibraryId)id);
    }
  }
}

void decoder_codecs_loaded(char *text, size_t size) {
  size_t used = 0;
  text[0] = '\0';
  for (int id = 0; id < kLibraryCount && used < size; ++id) {
    if (atomic_load_explicit(&libraries[id].state, memory_order_acquire) == kLoaded) {
      used += (size_t)snprintf(text + used, size - used, " %s", kLibraries[id].soname);
    }
  }
}
