/* archiver_abi.h - how arclib calls an archiver library: entry-point types and records.
 *
 * Shared by the library's back-ends, the test fakes and the project's own archiver
 * libraries. ARC_LIBCALL is the entry points' calling convention: __stdcall on 32-bit
 * x86 Windows (the callee removes its arguments), empty (the plain C convention)
 * elsewhere. A build may define it beforehand; without that, the compiler's own
 * predefined macros decide, so that a library written from this header alone matches. */
#ifndef ARCLIB_ARCHIVER_ABI_H
#define ARCLIB_ARCHIVER_ABI_H

#include <stdint.h>

#include "arclib/arclib.h"

#ifndef ARC_LIBCALL
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define ARC_LIBCALL __stdcall
#else
#define ARC_LIBCALL
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the command-line entry points: 0 is success, values below
 * ARC_ARCHIVER_ERROR are warnings, values from it upwards are errors. */
#define ARC_ARCHIVER_ERROR 0x8000

/* Unlha, UnZip, Cab, UnGCA, Yz1, Tar, Unrar: called with no output buffer and size 0. */
typedef int(ARC_LIBCALL *ArcCommandEntry)(ArcWindow window, const char *command_line, char *output,
                                          uint32_t output_size);
/* The extension entry point of the command-line libraries shipped with arclib, found
 * beside the standard one under its name with "WithOptions" appended ("UnZipWithOptions"):
 * the same call, and `options` (an ArcExtractOptions record, read up to its `size`), whose
 * callbacks the library calls in the caller's thread before it returns. A library without
 * it gets the plain call. */
#define ARC_OPTIONS_ENTRY_SUFFIX "WithOptions"
typedef int(ARC_LIBCALL *ArcCommandWithOptionsEntry)(ArcWindow window, const char *command_line,
                                                     char *output, uint32_t output_size,
                                                     ArcExtractOptions *options);
/* The second extension entry point, "ArchiverReady": 1 when the library can work, else 0
 * with a short reason in `message` (NUL-terminated, bounded by `size`), such as a helper
 * program it needs that is missing. A library without it counts as ready. */
#define ARC_READY_ENTRY "ArchiverReady"
typedef int(ARC_LIBCALL *ArcReadyEntry)(char *message, uint32_t size);
/* Ish takes the window and the command line only. */
typedef int(ARC_LIBCALL *ArcIshEntry)(ArcWindow window, const char *command_line);

/* The record handed to ACEExtract. On i686 it is exactly 156 bytes of 32-bit words and
 * addresses; elsewhere the same fields in the same order with native pointers. */
typedef struct ArcAceExtractRecord {
  const char *source_folder; /* "" */
  const char *file_list;     /* "" */
  const char *exclude_list;  /* "" */
  uint32_t full_match;       /* 0 */
  uint32_t recurse;          /* 0 */
  uint8_t reserved1[60];
  const char *destination;
  uint32_t exclude_path; /* 0: stored folder names are kept */
  const char *password;  /* "" */
  uint8_t reserved2[64];
} ArcAceExtractRecord;
typedef int(ARC_LIBCALL *ArcAceEntry)(const char *archive, ArcAceExtractRecord *record);

/* The record handed to RAROpenArchive: seven 32-bit words on i686 (28 bytes). */
#define ARC_RAR_OPEN_EXTRACT 1
#define ARC_RAR_EXTRACT 2
typedef struct ArcRarOpenRecord {
  const char *archive;
  uint32_t open_mode;   /* ARC_RAR_OPEN_EXTRACT */
  uint32_t open_result; /* written by the library; 0 is success */
  char *comment;        /* none */
  uint32_t comment_size;
  uint32_t comment_length; /* written by the library, not read */
  uint32_t comment_state;  /* written by the library, not read */
} ArcRarOpenRecord;
typedef void *(ARC_LIBCALL *ArcRarOpenEntry)(ArcRarOpenRecord *record);
typedef int(ARC_LIBCALL *ArcRarProcessEntry)(void *handle, int operation, char *destination,
                                             char *name);
typedef int(ARC_LIBCALL *ArcRarCloseEntry)(void *handle);

/* _ExtractChromakey@16: non-zero for success. */
typedef int(ARC_LIBCALL *ArcChromakeyEntry)(ArcWindow window, const char *archive,
                                            const char *destination, int mode);

#ifdef __cplusplus
}
#endif

#endif
