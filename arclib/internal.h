/* internal.h - what the library's own sources share with each other. */
#ifndef ARCLIB_INTERNAL_H
#define ARCLIB_INTERNAL_H

#include <stddef.h>

#include "arclib/arclib.h"
#include "arclib/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's one way of reporting a problem: with a window, a warning box owned by
 * it; with none, nothing at all. */
void ArcWarn(ArcWindow window, const char *text);

/* The path separators of the public path helpers, both of which count on every OS. */
extern const char kArcSeparators[];

/* The path helpers by explicit rules: ArcGetDirectory and ArcGetStem are these with the
 * rules both OSes share in the public interface; the request uses kArcOsPathRules. */
int ArcDirectoryByRules(const char *path, const ArcOsPathRules *rules, char *out, int capacity);
int ArcStemByRules(const char *path, const ArcOsPathRules *rules, char *out, int capacity);

/* Index of the last byte of `path` equal to one of `wanted` (a NUL-terminated set),
 * never taking the trail byte of a Shift-JIS character for one; -1 when there is none. */
int ArcSjisFindLast(const char *path, const char *wanted);

/* Appends `text` to the NUL-terminated string in `buffer` of `capacity` bytes. Returns
 * 0 and leaves `buffer` unchanged when the result would not fit. */
int ArcAppend(char *buffer, size_t capacity, const char *text);

/* The format of an open file of `size` bytes (as ArcOsOpenForProbe found it), from one
 * snapshot of its head and tail. */
ArcFormat ArcDetectOpenFile(ArcOsFile file, int64_t size);
/* The same answer from one seek and read per probe read: the rules as they are written,
 * kept to check the snapshot against. */
ArcFormat ArcDetectOpenFileByProbes(ArcOsFile file);

/* What this OS's rules recognise after the fixed probes answered `format` for the open
 * file of `size` bytes: the tar family and self-extractors where kArcOsWiderDetection, and
 * the layer of a TAR. */
ArcFormat ArcDetectLayers(ArcOsFile file, int64_t size, ArcFormat format, uint32_t *layer);

/* ArcDescribeFile without its checks: detection of `path` into `description`, 1 when the
 * file could be opened. */
int ArcDescribeOpened(ArcWindow window, const char *path, ArcFileDescription *description);

/* An archiver library loaded for one request: the check's handle, handed to the call so
 * that a request loads its library once. */
typedef struct {
  ArcOsLibrary handle;
  int second; /* 1 when the format's second library loaded (Unrar.dll for RAR) */
} ArcCheckedLibrary;

/* Checks the library of `format` as ArcCheckLibraries(ARC_CHECK_ONE) does, with the same
 * warning when none loads, and keeps it loaded: 1 with `checked` filled, or 0. The caller
 * releases checked->handle with ArcOsFreeLibrary. */
int ArcLoadCheckedLibrary(ArcWindow window, ArcFormat format, ArcCheckedLibrary *checked);

/* `extra`, when not NULL, is the caller's options record whole (a full-size copy): the
 * command-line libraries that have the extension entry point get it. */
/* Runs the back-end row of `format` with its loaded library: creates the per-archive
 * folder for ARC_OPT_CREATE_FOLDER (extending `destination`) and calls the library.
 * `archive` and `destination` are ARC_PATH_MAX-byte buffers that the row may change.
 * 1 when the library ran and reported no error; `outcome` (not NULL) says where it
 * stopped, and its message buffer goes to the command-line entries. The library stays
 * loaded. */
int ArcRunBackend(ArcWindow window, ArcFormat format, const ArcCheckedLibrary *library,
                  char *archive, char *destination, ArcOptions options, ArcOutcome *outcome,
                  ArcExtractOptions *extra);

/* Records `stage` in `outcome` and answers 0, for the failing paths. */
int ArcFail(ArcOutcome *outcome, int stage);

#ifdef __cplusplus
}
#endif

#endif
