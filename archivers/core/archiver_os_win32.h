/* archiver_os_win32.h - what the files of the Win32 OS layer (archiver_os_*_win32.c) share:
 * the handles behind the OS interface's types, and the helpers on errors, paths and handles.
 * Not for the core. */
#ifndef ARCHIVERS_CORE_ARCHIVER_OS_WIN32_H
#define ARCHIVERS_CORE_ARCHIVER_OS_WIN32_H

#include <windows.h>

#include "archiver_os.h"
#include "archiver_os_names_win32.h"

/* Windows has no openat(), so a folder is its handle together with its final path (as the file
 * system resolves it, "\\?\" form, so that no name is reinterpreted and no length limit
 * applies). */
struct archiver_os_folder {
  HANDLE handle;
  wchar_t *path; /* final path, without a trailing '\' unless it is a root */
};

struct archiver_os_file {
  HANDLE handle;
  wchar_t *folder_path;
};

/* --- Errors (archiver_os_win32.c) -------------------------------------------------------- */

/* The status of the calling thread's last error, which stays set for archiver_os_last_error:
 * nothing here runs between a failure and the return that reports it. */
archiver_os_status win32_last_status(void);
/* Sets the thread's last error to `error` and answers its status. */
archiver_os_status win32_fail(DWORD error);
/* Closes `handle` after a failed call on it, keeping that call's error, and answers its status. */
archiver_os_status win32_close_failed(HANDLE handle);

/* --- Handles (archiver_os_win32.c) ------------------------------------------------------- */

/* Opens whatever stands at `path` itself (a reparse point is not followed). */
HANDLE win32_open_entry(const wchar_t *path, DWORD access, DWORD sharing);
archiver_os_kind win32_kind_of(HANDLE handle, const BY_HANDLE_FILE_INFORMATION *info);
void win32_id_of(const BY_HANDLE_FILE_INFORMATION *info, archiver_os_id *id);
FILETIME win32_filetime_of(archiver_os_time time);

/* --- Paths (archiver_os_paths_win32.c) --------------------------------------------------- */

/* `folder` + '\' + `name`, allocated. */
wchar_t *win32_join(const wchar_t *folder, const wchar_t *name);
/* The path of the member name `name` in `folder`, or NULL with the thread's error set:
 * `refused` when Windows cannot take the name as written (what the caller answers then: the
 * name exists, is missing, or is no folder). */
wchar_t *win32_member_path(const archiver_os_folder *folder, const char *name, DWORD refused);
/* Opens the entry `name` of `folder` itself (a reparse point is not followed) for `access`,
 * sharing every access: INVALID_HANDLE_VALUE with the thread's error set, `refused` as with
 * win32_member_path. */
HANDLE win32_open_member(const archiver_os_folder *folder, const char *name, DWORD access,
                         DWORD refused);
/* The caller's path `utf8` (relative to the current folder, or absolute) as an absolute
 * "\\?\" path, allocated; NULL with the thread's error set. */
wchar_t *win32_caller_path(const char *utf8);
/* The path the file system resolves `handle` to, "\\?\" form, allocated; NULL with the
 * thread's error set. */
wchar_t *win32_final_path(HANDLE handle);

/* --- Folders (archiver_os_folders_win32.c) ----------------------------------------------- */

/* Opens the folder at `path` (links followed only when `follow`), held against renaming. */
archiver_os_status win32_open_folder_at(const wchar_t *path, bool follow,
                                        archiver_os_folder **folder);

/* --- Marks (archiver_os_marks_win32.c) --------------------------------------------------- */

/* Adds `add` to the attributes of the open `handle` and takes `remove` away. */
bool win32_change_attributes(HANDLE handle, DWORD add, DWORD remove);
/* Gives the file just published at `path`, still open on `handle`, the zone and attributes of
 * `marks`, its times kept; sets marks->missed when the file system keeps either not. */
void win32_write_marks(HANDLE handle, const wchar_t *path, archiver_os_marks *marks);

#endif
