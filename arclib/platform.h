/* platform.h - the few operating-system services arclib needs.
 *
 * One implementation per OS (platform_posix.cpp, platform_win32.cpp), chosen by the
 * build. The core calls nothing of the OS but these. */
#ifndef ARCLIB_PLATFORM_H
#define ARCLIB_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "arclib/arclib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The separator the library appends when it composes a directory path. */
extern const char kArcOsSeparator;

/* How the library reads the paths of a request on this OS: the archive's folder for -a and
 * the per-archive folder's name for -c. */
typedef struct ArcOsPathRules {
  const char *separators; /* the bytes that end a folder's name: Win32 both, POSIX '/' */
  /* 0: the stem is cut at the last dot of the whole path (Win32); 1: at the last dot of
   * the file name, after removing one of `compound_extensions` whole (POSIX). */
  int stem_from_file_name;
  const char *const *compound_extensions; /* NULL-terminated, matched without case */
} ArcOsPathRules;
extern const ArcOsPathRules kArcOsPathRules;

/* 1 where files that the fixed probes do not recognise are examined further (POSIX: the
 * tar family and self-extractors); 0 where the probes alone decide (Win32). */
extern const int kArcOsWiderDetection;
/* -c makes no second folder when the archive brings its own (one top folder of the archive's
 * stem, or a single file): decided by the archiver library on what it unpacked. */
extern const int kArcOsOneFolderPerArchive;

/* --- Files, for probing signatures ------------------------------------------------ */
typedef intptr_t ArcOsFile;
/* Opens an existing regular file for reading (others may read it meanwhile), with its
 * size as the open found it in `size`. A folder, or a file that cannot be opened, gives 0,
 * and then, when `error` is not NULL, the OS's error number there (ARC_ERROR_NOT_REGULAR
 * for something other than a regular file). */
#define ARC_ERROR_NOT_REGULAR (-1)
int ArcOsOpenForProbe(const char *path, ArcOsFile *file, int64_t *size, int *error);
/* Moves to `offset` from the start (from_end 0) or from the end (from_end 1). A move to
 * before the start is refused with 0 and leaves the position where it was. */
int ArcOsSeek(ArcOsFile file, int32_t offset, int from_end);
/* Reads up to `size` bytes at the current position; answers how many were read (fewer
 * at the end of the file, 0 on an error). */
uint32_t ArcOsRead(ArcOsFile file, void *buffer, uint32_t size);
/* Reads up to `size` bytes at `offset` from the start, with one positioned read; answers
 * how many were read, as ArcOsRead does. */
uint32_t ArcOsReadAt(ArcOsFile file, int64_t offset, void *buffer, uint32_t size);
void ArcOsClose(ArcOsFile file);

/* --- Warnings --------------------------------------------------------------------- */
/* Shows `text` (Shift-JIS) as a warning owned by `window`, which is not NULL, and
 * returns when the user has seen it. This and ArcOsOpenFolder live in a file of their
 * own per OS (platform_*_ui.cpp), so that a test can link a recorder in their place. */
void ArcOsShowWarning(ArcWindow window, const char *text);

/* --- Console text, shared with the programs ---------------------------------------- */
/* 1 when standard output (stream 1) or standard error (stream 2) is a console. */
int ArcOsIsConsole(int stream);
/* Writes `text` to standard output (stream 1) or standard error (stream 2) as the
 * console programs do, with the OS's line ends (CR LF on Win32, LF elsewhere); a console
 * (`console` from ArcOsIsConsole) gets it at once, a file or pipe is buffered.
 * `own_text` marks the program's Shift-JIS texts: on Win32 they go out as they are,
 * elsewhere in the charset of the user's locale, to terminals, files and pipes alike.
 * Other bytes (paths) go out as they are. */
void ArcOsWriteConsole(int stream, const char *text, int own_text, int console);

/* Asks the person at the terminal for a secret: the prompt (`before`, the bytes `name`, then
 * `after`; the two texts are the programs' own, as ArcOsWriteConsole's) on standard error,
 * then one line read from the terminal without echo into `buffer` (NUL-terminated, at most
 * `size` bytes, the line end dropped). 1 when a line was read; 0, and no prompt, when there
 * is no terminal or this OS offers none. */
int ArcOsReadSecret(const char *before, const char *name, const char *after, char *buffer,
                    size_t size);

/* A monotonic clock in milliseconds, for the programs' progress display. */
uint64_t ArcOsMilliseconds(void);

/* How the console programs talk on this OS. */
typedef struct ArcOsConsoleStyle {
  int english;        /* 1: the English texts; 0: the Japanese ones */
  int closing_prompt; /* 1: end with the closing prompt and wait for a key */
  /* 1: the habits of a shell tool: options as words of their own anywhere on the line
   * (--help, --version, --), no banner, each failure once on standard error saying why,
   * exit status 2 for a usage error, one line per file for scripts. */
  int shell_habits;
} ArcOsConsoleStyle;
/* Win32: Japanese, the prompt, none of the shell habits, as the programs always were
 * there. Elsewhere: Japanese under a Japanese locale (LC_ALL, LC_MESSAGES, LANG, one that
 * exists) whose charset can show it, English under any other; no prompt; shell habits. */
void ArcOsGetConsoleStyle(ArcOsConsoleStyle *style);

/* --- Dynamic libraries -------------------------------------------------------------- */
typedef void *ArcOsLibrary;
/* Loads an archiver library by file name, matched without regard to case; never from
 * the current directory. NULL when it cannot be loaded. */
ArcOsLibrary ArcOsLoadLibrary(const char *name);
/* The entry point `name` of a loaded library, matched exactly; NULL when missing. */
void *ArcOsFindEntry(ArcOsLibrary library, const char *name);
void ArcOsFreeLibrary(ArcOsLibrary library);

/* --- Paths and the shell ------------------------------------------------------------ */
/* Makes `path` (a buffer of ARC_PATH_MAX bytes) absolute against the current directory,
 * in place, by the OS's rules: Win32 drops trailing blanks and dots of the last
 * component, POSIX keeps every byte of a name. 0 when the result would not fit; `path`
 * is then unchanged. */
int ArcOsFullPath(char *path);
/* The folder a request without -d, -a or a quoted destination unpacks into, with a
 * trailing separator, into `out` (ARC_PATH_MAX bytes): the program's folder on Win32,
 * the current directory elsewhere. 0 on failure. */
int ArcOsDefaultDestination(char *out);
/* The user's desktop folder, without a trailing separator; 0 when there is none or it
 * does not fit (POSIX: also when it is not an existing folder). Never creates it. */
int ArcOsDesktopFolder(ArcWindow window, char *out);
/* The short form of `path` into `out` (`capacity` bytes); a path without one is copied
 * unchanged. 0 when the result does not fit. */
int ArcOsShortPath(const char *path, char *out, uint32_t capacity);
/* Creates one folder level; an existing folder is fine. */
void ArcOsMakeFolder(const char *path);
/* 0 when something other than a folder stands at `path` (a trailing separator allowed),
 * asked without following a link: a symbolic link, a reparse point or a file; 1 when it
 * is a folder of its own or there is nothing at all. */
int ArcOsIsPlainFolderOrAbsent(const char *path);
/* 1 when `path` names an existing folder. */
int ArcOsIsFolder(const char *path);
/* Asks the desktop shell to open `folder`; not waited for, its answer not checked. 0 when
 * there is no program to ask (POSIX: no xdg-open on PATH), else 1. */
int ArcOsOpenFolder(ArcWindow window, const char *folder);

/* --- The programs' command line -------------------------------------------------------- */
/* The raw command line of the process when the OS keeps one (Win32), to be split by the
 * program; NULL where the arguments arrive already split (POSIX). */
const char *ArcOsRawCommandLine(void);

#ifdef __cplusplus
}
#endif

#endif
