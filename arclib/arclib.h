/* arclib.h - recognise an archive's format and have an external archiver library unpack it.
 *
 * Paths and requests are NUL-terminated byte strings (Shift-JIS on Win32, the file
 * system's own bytes elsewhere) shorter than ARC_PATH_MAX bytes.
 * The library throws nothing, allocates nothing and keeps no state between calls.
 * Calls may run in several threads at once, as long as no thread changes the current
 * directory or the environment meanwhile: relative paths and the desktop are read from them. */
#ifndef ARCLIB_ARCLIB_H
#define ARCLIB_ARCLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's window, which owns every warning box: on Win32 the caller's HWND (the
 * same type as <windows.h> declares), elsewhere an opaque handle. NULL means none. */
typedef struct HWND__ *ArcWindow;

/* The longest path, terminator included, that the OS itself takes: MAX_PATH on Win32,
 * PATH_MAX on Linux. Stated here rather than by the build so that a caller compiled from
 * this header alone sizes its buffers as the library does. */
#if defined(_WIN32)
#define ARC_PATH_MAX 260
#else
#define ARC_PATH_MAX 4096
#endif

/* One bit per format; detection answers exactly one of them. */
typedef uint32_t ArcFormat;
#define ARC_FORMAT_NONE 0u
#define ARC_FORMAT_CHROMAKEY 1u
#define ARC_FORMAT_LZH 2u
#define ARC_FORMAT_ZIP 4u
#define ARC_FORMAT_CAB 8u
#define ARC_FORMAT_GCA 16u
#define ARC_FORMAT_ISH 32u
#define ARC_FORMAT_RAR 64u
#define ARC_FORMAT_ACE 128u
#define ARC_FORMAT_YZ1 256u
#define ARC_FORMAT_TAR 512u

/* Option bits of an extraction request. */
typedef uint32_t ArcOptions;
#define ARC_OPT_CREATE_FOLDER 1u /* -c */
#define ARC_OPT_DESKTOP 2u       /* -d */
#define ARC_OPT_SAME_FOLDER 4u   /* -a */
#define ARC_OPT_OPEN_FOLDER 8u   /* -o */

/* Modes of ArcCheckLibraries. */
#define ARC_CHECK_ALL 0
#define ARC_CHECK_ONE 1

/* The format of the file at `path` (opened unchanged, relative to the current
 * directory), from its signature bytes; ARC_FORMAT_NONE when it is not recognised or
 * cannot be opened (then, with a window, a warning is shown). */
ArcFormat ArcDetectFormat(ArcWindow window, const char *path);

/* Which archiver libraries can be loaded: all of them (ARC_CHECK_ALL) or the one that
 * `format` needs (ARC_CHECK_ONE). Returns the OR of the formats whose library loaded;
 * with a window, each missing library is warned about. Nothing stays loaded. */
ArcFormat ArcCheckLibraries(ArcWindow window, ArcFormat format, int mode);

/* 1 when the archiver library of `format` loads and can work; 0 otherwise, with the reason
 * in `message` (NUL-terminated, bounded by `size`; may be NULL with 0): the library missing,
 * or what the library itself says it lacks, such as its decoder program. */
int ArcCheckReady(ArcFormat format, char *message, uint32_t size);

/* Unpacks the archive named by `request`: `archive ["destination"] [-c] [-d] [-a] [-o]`.
 * Returns 1 when the archiver library ran and reported no error, 0 otherwise. */
int ArcExtract(ArcWindow window, const char *request);

/* Where a request stopped, as ArcExtractExplained reports it. */
#define ARC_STAGE_DONE 0           /* the library ran and reported no error */
#define ARC_STAGE_TOO_LONG 1       /* the request, or a path or line made from it, is too long */
#define ARC_STAGE_NOT_FOUND 2      /* the archive cannot be opened: missing, a folder, a pipe */
#define ARC_STAGE_NOT_RECOGNISED 3 /* no format recognised in the archive */
#define ARC_STAGE_LIBRARY_MISSING \
  4 /* the format's archiver library or its entry point is missing */
#define ARC_STAGE_DESTINATION                                                                   \
  5                                /* the destination refused: no desktop folder, a per-archive \
                                      folder that would be "." or "..", or a link in its place */
#define ARC_STAGE_LIBRARY_FAILED 6 /* the library ran and reported an error: see `result` */

typedef struct ArcOutcome {
  int stage;      /* written: one of ARC_STAGE_* */
  int32_t result; /* written: the library's own result when it ran, else 0 */
  /* The caller's buffer for the library's message (NUL-terminated, bounded by
   * message_size), or NULL with 0. The command-line libraries get it as their output
   * buffer; it is the empty string when no library wrote to it. */
  char *message;
  uint32_t message_size;
} ArcOutcome;

/* ArcExtract, and in `outcome` the stage the request reached, the library's result and
 * its message. With a NULL message (or a NULL outcome) the libraries are called exactly
 * as by ArcExtract. Returns what ArcExtract returns. */
int ArcExtractExplained(ArcWindow window, const char *request, ArcOutcome *outcome);

/* Options of ArcExtractWithOptions: a versioned record, so that it can grow. The caller
 * zeroes it, then sets `size` to sizeof(ArcExtractOptions) and `version` to
 * ARC_OPTIONS_VERSION; the library reads no field beyond `size`. Callbacks are called in
 * the calling thread, before ArcExtractWithOptions returns. */
#define ARC_OPTIONS_VERSION 2u

/* Bits of ArcExtractOptions.notes: what the library noticed on a request that succeeded. */
#define ARC_NOTE_NO_OPENER 1u  /* -o: no program was found to open the folder with */
#define ARC_NOTE_SKIPPED 2u    /* ARC_EXISTING_SKIP left members out: `skipped` says how many */
#define ARC_NOTE_ONE_FOLDER 4u /* -c made no second folder: the archive had one already */

/* ArcExtractOptions.mode (version 2). List and test write nothing, create no folder and
 * leave the destination alone. A library that cannot list or test answers 0x8003 with a
 * message that says so ("not supported by this library"). */
#define ARC_MODE_EXTRACT 0u
#define ARC_MODE_LIST 1u /* each member to `listed`, in the archive's order */
#define ARC_MODE_TEST 2u /* every member decoded and checked */

/* ArcExtractOptions.existing (version 2): a member whose name is taken in the destination. */
#define ARC_EXISTING_REFUSE 0u /* refused, 0x8006: nothing is ever replaced */
#define ARC_EXISTING_SKIP 1u   /* what is there stays; the rest is extracted, no error */
#define ARC_EXISTING_RENAME 2u /* written as "name (2).ext", "name (3).ext", ... */
#define ARC_EXISTING_OVERWRITE                                \
  3u /* a regular file is replaced by one in a single step; a \
        folder, a link or anything else there is refused (0x8006) */

/* One member as ARC_MODE_LIST tells it. Strings stay valid during the call only. */
typedef struct ArcMemberInfo {
  const char *name;    /* as it would be written below the destination (UTF-8 on Linux) */
  int64_t size;        /* -1 when the archive does not tell it */
  int64_t packed_size; /* -1 when the archive (or its reader) does not tell it */
  int64_t modified;    /* seconds since 1970-01-01 UTC; valid when has_time */
  int has_time;
  const char *method; /* as the archive names it ("-lh5-", "deflation"); "" when not told */
  char kind;          /* 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link, 'o' other */
  int encrypted;
} ArcMemberInfo;

typedef struct ArcExtractOptions {
  uint32_t size;    /* sizeof(ArcExtractOptions) as the caller was compiled */
  uint32_t version; /* ARC_OPTIONS_VERSION */
  void *context;    /* handed to the callbacks */
  /* `done` of `total` bytes of the members written so far; `total` is 0 when the archive
   * does not tell it in advance. NULL: not called. */
  void (*progress)(void *context, uint64_t done, uint64_t total);
  /* A member is about to be written: its name below the destination (UTF-8 on Linux,
   * Shift-JIS on Win32, as the library's paths are). NULL: not called. */
  void (*member)(void *context, const char *name);
  /* Read while the library works: once it is not 0, the extraction stops with the
   * library's result 0x8007 ("cancelled"); the members completed before are kept, and no
   * member is left half-written. NULL: never. */
  const volatile int *cancel;
  uint32_t notes; /* written: ARC_NOTE_* bits */
  /* Version 2. */
  uint32_t mode;     /* ARC_MODE_* */
  uint32_t existing; /* ARC_EXISTING_* */
  /* Asked when the first encrypted member is met, at most once a request: writes a
   * NUL-terminated password of at most `size` bytes into `buffer` and answers 1, or answers
   * 0 to give none. A wrong or missing password fails the request with 0x8004 and leaves
   * no encrypted member written. NULL: encrypted members are refused (0x8004). */
  int (*password)(void *context, char *buffer, uint32_t size);
  /* ARC_MODE_LIST: each member. NULL: not called. */
  void (*listed)(void *context, const ArcMemberInfo *member);
  uint32_t skipped; /* written: members left out under ARC_EXISTING_SKIP */
  /* On Linux, -c makes no second folder when the archive holds a single file or already
   * keeps everything under one folder of the archive's stem: set by the library. */
  uint32_t one_folder;
} ArcExtractOptions;

/* ArcExtractExplained with `options` (NULL: none). The archiver libraries shipped with
 * arclib serve the callbacks and the cancel flag through an extension entry point of
 * their own; another library gets the call of ArcExtract, and then no callback is made.
 * Returns what ArcExtract returns. */
int ArcExtractWithOptions(ArcWindow window, const char *request, ArcExtractOptions *options,
                          ArcOutcome *outcome);

/* What detection found in a file, for a report: ArcDescribeFile's answer. */
typedef struct ArcFileDescription {
  ArcFormat format; /* as ArcDetectFormat answers */
  /* How the archive is wrapped, where this OS's detection tells: ARC_LAYER_*. */
  uint32_t layer;
  int error; /* the OS's error number when the file could not be opened, else 0 */
} ArcFileDescription;

#define ARC_LAYER_NONE 0u  /* as it is, or not told */
#define ARC_LAYER_GZIP 1u  /* TAR: in a gzip stream */
#define ARC_LAYER_BZIP2 2u /* TAR: in a bzip2 stream */
#define ARC_LAYER_XZ 3u    /* TAR: in an xz stream */
#define ARC_LAYER_ZSTD 4u  /* TAR: in a zstd stream */
#define ARC_LAYER_SFX 5u   /* RAR or ZIP after a self-extractor's program */

/* ArcDetectFormat, with the layer and the reason a file could not be opened. Returns 1
 * when the file could be opened (and so examined), 0 otherwise. */
int ArcDescribeFile(ArcWindow window, const char *path, ArcFileDescription *description);

/* Path helpers. Each writes at most `capacity` bytes to `out`, which may be `path`
 * itself, returns 1 on success and 0 otherwise. Both '\\' and '/' are separators, on every
 * OS. (A request's own folders follow the OS's rules instead: on Linux '/' alone separates,
 * and the per-archive folder drops the file name's last or compound extension.) */

/* The directory part of `path`, through its last separator. A path without a separator
 * gives the empty string and 0; `out` is left untouched when it is too small. */
int ArcGetDirectory(const char *path, char *out, int capacity);
/* The part of `path` after its last separator (the whole path when it has none). */
int ArcGetFileName(const char *path, char *out, int capacity);
/* The file-name part of `path` after cutting it at its last dot: `a.tar` for
 * `C:\data\a.tar.gz`, the empty string for `C:\data\.lzh`. */
int ArcGetStem(const char *path, char *out, int capacity);

#ifdef __cplusplus
}
#endif

#endif
