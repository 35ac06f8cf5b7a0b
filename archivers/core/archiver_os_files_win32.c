/* archiver_os_files_win32.c - entries in a folder on Windows, and files written under a
 * temporary name, renamed on their own handle without replacing anything when complete. */
#include <stdlib.h>
#include <string.h>

#include "archiver_os_win32.h"

/* --- Entries in a folder ----------------------------------------------------------------- */

archiver_os_status archiver_os_look(archiver_os_folder *folder, const char *name,
                                    archiver_os_kind *kind, archiver_os_id *id) {
  /* The error passed here marks a name Windows cannot take, which sets it apart from other
     failures such as a lack of memory. */
  wchar_t *path = win32_member_path(folder, name, ERROR_INVALID_NAME);
  if (path == NULL) {
    if (GetLastError() != ERROR_INVALID_NAME) return win32_last_status();
    /* Nothing can be written under such a name: as if a device stood there. */
    *kind = ARCHIVER_OS_KIND_OTHER;
    /* No entry stands behind such a name, so the id is zeroed instead of being left unset; callers
       who need only the kind pass NULL. */
    if (id != NULL) id->volume = id->index = 0;
    return ARCHIVER_OS_OK;
  }
  /* Asks for the attributes alone and shares everything, so that a look does not hinder others who
     read, write or delete the entry. */
  HANDLE handle = win32_open_entry(path, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  free(path);
  if (handle == INVALID_HANDLE_VALUE) return win32_last_status();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    return win32_close_failed(handle);
  }
  *kind = win32_kind_of(handle, &info);
  if (id != NULL) win32_id_of(&info, id);
  CloseHandle(handle);
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_set_times(archiver_os_folder *folder, const char *name,
                                         const archiver_os_times *times) {
  HANDLE handle = win32_open_member(folder, name, FILE_WRITE_ATTRIBUTES, ERROR_FILE_NOT_FOUND);
  if (handle == INVALID_HANDLE_VALUE) return win32_last_status();
  FILETIME access = win32_filetime_of(times->access),
           modification = win32_filetime_of(times->modification);
  /* NULL leaves the creation time as it is. */
  BOOL done = SetFileTime(handle, NULL, &access, &modification);
  /* Taken before CloseHandle, which may change the last error. */
  DWORD error = GetLastError();
  CloseHandle(handle);
  return done ? ARCHIVER_OS_OK : win32_fail(error);
}

/* Deletes the entry only when it is a file or a link and still has the volume and index in
   `expected`; anything else under the name stays and is answered with ARCHIVER_OS_EXISTS. The
   check and the deletion use one handle, so an entry put under the name in between is not the one
   deleted. */
archiver_os_status archiver_os_remove_file(archiver_os_folder *folder, const char *name,
                                           const archiver_os_id *expected) {
  HANDLE handle = win32_open_member(
      folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, ERROR_FILE_NOT_FOUND);
  if (handle == INVALID_HANDLE_VALUE) return win32_last_status();
  BY_HANDLE_FILE_INFORMATION info;
  archiver_os_id id;
  /* The answer for an entry of another kind or id; the last branch sets the matching last error. */
  archiver_os_status status = ARCHIVER_OS_EXISTS;
  if (!GetFileInformationByHandle(handle, &info)) {
    status = win32_last_status();
  } else if (win32_id_of(&info, &id), (win32_kind_of(handle, &info) == ARCHIVER_OS_KIND_FILE ||
                                       win32_kind_of(handle, &info) == ARCHIVER_OS_KIND_LINK) &&
                                          id.volume == expected->volume &&
                                          id.index == expected->index) {
    /* A read-only file cannot be deleted: a file this call published may be one. */
    bool read_only = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    /* The order matters: the read-only attribute goes first, and if it cannot be cleared the
       deletion is not tried. The file disappears once its handles are closed, not at this call. */
    status = (!read_only || win32_change_attributes(handle, 0, FILE_ATTRIBUTE_READONLY)) &&
                     SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                                sizeof disposition)
                 ? ARCHIVER_OS_OK
                 : win32_last_status();
    /* The file stays after all, so it gets its read-only attribute back; the error of the failed
       step is kept across that call. */
    if (status != ARCHIVER_OS_OK && read_only) {
      DWORD error = GetLastError();
      win32_change_attributes(handle, FILE_ATTRIBUTE_READONLY, 0);
      SetLastError(error);
    }
  } else {
    SetLastError(ERROR_FILE_EXISTS);
  }
  DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  return status;
}

/* --- Files, written under a temporary name and published when complete ------------------- */

archiver_os_status archiver_os_create_partial(archiver_os_folder *folder, unsigned permissions,
                                              archiver_os_file **file) {
  (void)permissions; /* Windows files take their access from the folder */
  /* Shared by all threads of the process, hence the interlocked increment: each attempt gets a
     number of its own. */
  static volatile LONG counter;
  *file = NULL;
  wchar_t *folder_path = _wcsdup(folder->path);
  if (folder_path == NULL) return win32_fail(ERROR_NOT_ENOUGH_MEMORY);
  /* Only a name already taken, such as one left by an earlier process with the same id, leads to
     another attempt; other errors end the call at once. */
  for (int attempt = 0; attempt < 100; attempt++) {
    wchar_t name[64];
    _snwprintf(name, sizeof name / sizeof name[0], L".arclib-%lu-%lu-%ld.partial",
               (unsigned long)GetCurrentProcessId(), (unsigned long)GetCurrentThreadId(),
               (long)InterlockedIncrement(&counter));
    /* _snwprintf writes no terminator when the text fills the buffer. */
    name[sizeof name / sizeof name[0] - 1] = L'\0';
    wchar_t *path = win32_join(folder_path, name);
    if (path == NULL) break;
    /* DELETE access is what later lets this handle rename the file or mark it for deletion.
       Sharing for reading only keeps others from writing, renaming or deleting it meanwhile, and
       CREATE_NEW never opens an entry that already exists. */
    HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ, NULL, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    free(path);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      DWORD error = GetLastError();
      free(folder_path);
      return win32_fail(error);
    }
    *file = malloc(sizeof **file);
    if (*file == NULL) {
      /* Without a structure to return, nobody could discard the file later, so it is deleted here. */
      FILE_DISPOSITION_INFO disposition = {TRUE};
      SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
      CloseHandle(handle);
      break;
    }
    (*file)->handle = handle;
    (*file)->folder_path = folder_path;
    /* `folder_path` now belongs to the file and is freed by a successful publish or by
       archiver_os_discard. */
    return ARCHIVER_OS_OK;
  }
  free(folder_path);
  return win32_fail(ERROR_NOT_ENOUGH_MEMORY);
}

archiver_os_status archiver_os_write(archiver_os_file *file, const void *data, size_t size,
                                     int64_t offset) {
  const char *bytes = data;
  while (size > 0) {
    /* WriteFile counts in 32 bits, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes
       writes of 1, 1 and 0.5 GiB when each is complete. */
    DWORD chunk = size > (1u << 30) ? (1u << 30) : (DWORD)size, written = 0;
    /* The position travels with each write, split into two halves: offset 0x180000000 gives Offset
       0x80000000 and OffsetHigh 1. */
    OVERLAPPED at = {0};
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)((uint64_t)offset >> 32);
    if (!WriteFile(file->handle, bytes, chunk, &written, &at)) return win32_last_status();
    /* A write that succeeds without progress would otherwise repeat forever. */
    if (written == 0) return win32_fail(ERROR_WRITE_FAULT);
    bytes += written;
    size -= written;
    offset += written;
  }
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_set_size(archiver_os_file *file, int64_t size) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = size;
  return SetFileInformationByHandle(file->handle, FileEndOfFileInfo, &end, sizeof end)
             ? ARCHIVER_OS_OK
             : win32_last_status();
}

archiver_os_status archiver_os_set_file_times(archiver_os_file *file,
                                              const archiver_os_times *times) {
  FILETIME access = win32_filetime_of(times->access),
           modification = win32_filetime_of(times->modification);
  return SetFileTime(file->handle, NULL, &access, &modification) ? ARCHIVER_OS_OK
                                                                 : win32_last_status();
}

/* Taken before publishing, this id can later serve as `expected` in archiver_os_remove_file. */
archiver_os_status archiver_os_file_id(archiver_os_file *file, archiver_os_id *id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file->handle, &info)) return win32_last_status();
  win32_id_of(&info, id);
  return ARCHIVER_OS_OK;
}

/* On success the handle is closed and `file` freed, so the caller must not use it again. On
   failure the file stays open under its temporary name and still belongs to the caller, to publish
   under another name or discard. */
static archiver_os_status publish(archiver_os_file *file, const char *name, BOOL replace,
                                  archiver_os_marks *marks) {
  /* Borrows the handle and path of `file` just to build the member path; it must not be closed as
     a folder. */
  archiver_os_folder folder = {file->handle, file->folder_path};
  wchar_t *path = win32_member_path(&folder, name, ERROR_FILE_EXISTS);
  if (path == NULL) return win32_last_status();
  /* The open file itself is renamed; Windows never replaces a folder by it. */
  size_t bytes = wcslen(path) * sizeof *path;
  /* The structure already holds one character of the name, which leaves room for the terminator: a
     path of 10 characters has a FileNameLength of 20 bytes, while 22 are copied. */
  FILE_RENAME_INFO *rename = calloc(1, sizeof *rename + bytes);
  if (rename == NULL) {
    free(path);
    return win32_fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  rename->ReplaceIfExists = replace;
  /* No root folder is needed, since the name is a full path. */
  rename->RootDirectory = NULL;
  rename->FileNameLength = (DWORD)bytes;
  memcpy(rename->FileName, path, bytes + sizeof *path);
  BOOL done =
      SetFileInformationByHandle(file->handle, FileRenameInfo, rename, sizeof *rename + bytes);
  DWORD error = GetLastError();
  free(rename);
  if (!done) {
    free(path);
    /* A folder under the name answers "access denied". */
    return win32_fail(error == ERROR_ACCESS_DENIED ? ERROR_FILE_EXISTS : error);
  }
  /* The marks come after the rename, while the handle (shared for reading only) keeps the file
   * from being replaced: NTFS moves a file's streams with it, but Wine keeps a stream as a file
   * of its own name beside it, which a rename would leave behind. */
  if (marks != NULL) win32_write_marks(file->handle, path, marks);
  /* Marks that could not be written do not undo the publishing; they are reported through
     `marks->missed`. */
  free(path);
  CloseHandle(file->handle);
  free(file->folder_path);
  free(file);
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_publish(archiver_os_file *file, const char *name,
                                       archiver_os_marks *marks) {
  return publish(file, name, FALSE, marks);
}

/* Replaces a file already under the name, while a folder there still fails with ERROR_FILE_EXISTS. */
archiver_os_status archiver_os_publish_over(archiver_os_file *file, const char *name,
                                            archiver_os_marks *marks) {
  return publish(file, name, TRUE, marks);
}

/* For files not yet published; NULL, as left by a failed archiver_os_create_partial, is accepted. */
void archiver_os_discard(archiver_os_file *file) {
  if (file == NULL) return;
  FILE_DISPOSITION_INFO disposition = {TRUE};
  /* Must come before CloseHandle, as the deletion is requested through the open handle. */
  SetFileInformationByHandle(file->handle, FileDispositionInfo, &disposition, sizeof disposition);
  CloseHandle(file->handle);
  free(file->folder_path);
  free(file);
}
