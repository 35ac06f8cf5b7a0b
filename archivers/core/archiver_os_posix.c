/* archiver_os_posix.c - the archivers' OS layer on POSIX (Linux): descriptors, openat() and
 * friends with O_NOFOLLOW, files created with O_EXCL and published with renameat2()
 * RENAME_NOREPLACE (or link() and unlink() where a file system lacks it). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include "core/archiver_os.h"
#include "core/archiver_os_posix.h"

#ifndef RENAME_NOREPLACE
/* For C library headers that lack the flag: the value is the kernel's own, handed on to
   renameat2() as it is. */
#define RENAME_NOREPLACE (1 << 0)
#endif

struct archiver_os_folder {
  int fd; /* O_PATH */
};

struct archiver_os_input {
  int fd;
};

/* A file still under its temporary name. A successful publish frees it; after a failed one it
   remains the caller's, to be discarded with archiver_os_discard(). */
struct archiver_os_file {
  int folder; /* the folder's descriptor, owned by its handle */
  int fd;
  char name[40]; /* the temporary name */
};

/* Reads errno, so it must run before any call that could change it, and leaves it in place for
   archiver_os_last_error(). An error without a case of its own, such as EACCES, becomes
   ARCHIVER_OS_FAILED. */
static archiver_os_status status_of_errno(void) {
  switch (errno) {
    case 0:
      return ARCHIVER_OS_OK;
    case EEXIST:
    case ENOTEMPTY:
      return ARCHIVER_OS_EXISTS;
    case ENOENT:
      return ARCHIVER_OS_MISSING;
    /* Opening a symbolic link with O_NOFOLLOW gives ELOOP or ENOTDIR, depending on the other
       flags: either way no real folder stands there. */
    case ENOTDIR:
    case ELOOP:
      return ARCHIVER_OS_NOT_FOLDER;
    case ENOSPC:
    case EDQUOT:
      return ARCHIVER_OS_NO_SPACE;
    default:
      return ARCHIVER_OS_FAILED;
  }
}

void archiver_os_last_error(char *text, size_t size) {
  if (size == 0) return;
  char buffer[128];
  /* The GNU strerror_r() may return a constant text and leave `buffer` untouched, so its result is
     what gets printed, cut to `size`. */
  const char *why = strerror_r(errno, buffer, sizeof buffer);
  snprintf(text, size, "%s", why);
}

/* --- Reading archives -------------------------------------------------------------------- */

archiver_os_status archiver_os_open_input(const char *path, archiver_os_input **input) {
  *input = NULL;
  /* Without blocking: a FIFO in place of an archive must not hang the call. */
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return status_of_errno();
  struct stat st;
  /* O_NONBLOCK was wanted for the open alone; F_SETFL with 0 clears it once the file is known to
     be regular. Whichever of the three checks fails, the caller sees EINVAL. */
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    errno = EINVAL;
    return ARCHIVER_OS_FAILED;
  }
  *input = malloc(sizeof **input);
  if (*input == NULL) {
    close(fd);
    errno = ENOMEM;
    return ARCHIVER_OS_FAILED;
  }
  (*input)->fd = fd;
  return ARCHIVER_OS_OK;
}

/* A signal that interrupts the read only causes another try. The result may be shorter than
   `size`; 0 means the end of the file and -1 an error, with errno set. */
ptrdiff_t archiver_os_read_input(archiver_os_input *input, void *buffer, size_t size) {
  for (;;) {
    ssize_t got = read(input->fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

int64_t archiver_os_seek_input(archiver_os_input *input, int64_t offset, int whence) {
  /* Indexed by `whence`: 0 counts from the start, 1 from the current position, 2 from the end. The
     range check has to come before the lookup. */
  static const int whences[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (whence < 0 || whence > 2) return -1;
  return lseek(input->fd, (off_t)offset, whences[whence]);
}

void archiver_os_close_input(archiver_os_input *input) {
  if (input == NULL) return;
  close(input->fd);
  free(input);
}

bool archiver_os_is_regular_file(const char *path) {
  struct stat st;
  /* lstat() does not follow a link in the last component, so a symbolic link to a regular file
     gives false. */
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

/* libarchive converts names into the charset of the calling thread's locale: only its
 * character classification (LC_CTYPE) is needed, and only for this thread. */
struct archiver_os_names {
  locale_t mine;
  /* What uselocale() returned for this thread, put back at the end; it may be the marker for the
     global locale, which is not ours to free. */
  locale_t previous;
};

archiver_os_names *archiver_os_begin_utf8_names(void) {
  static const char *const utf8_locales[] = {"C.UTF-8", "C.utf8", "en_US.UTF-8"};
  locale_t mine = (locale_t)0;
  /* Systems differ in which UTF-8 locales are installed, so the first that loads is taken. With
     none of them the result is NULL and the thread's locale is left alone. */
  for (size_t i = 0; i < sizeof utf8_locales / sizeof utf8_locales[0] && !mine; ++i) {
    mine = newlocale(LC_CTYPE_MASK, utf8_locales[i], (locale_t)0);
  }
  if (mine == (locale_t)0) return NULL;
  archiver_os_names *names = malloc(sizeof *names);
  if (names == NULL) {
    freelocale(mine);
    return NULL;
  }
  names->mine = mine;
  /* The switch comes last, after everything that can fail, so no error path has to undo it. It
     holds for the calling thread only: archiver_os_end_utf8_names() must run on the same thread. */
  names->previous = uselocale(mine);
  return names;
}

void archiver_os_end_utf8_names(archiver_os_names *names) {
  if (names == NULL) return;
  /* The thread must leave the locale before it is freed; freeing one still in use is undefined. */
  uselocale(names->previous);
  freelocale(names->mine);
  free(names);
}

struct archiver_os_cp932 {
  iconv_t cd;
};

archiver_os_cp932 *archiver_os_open_cp932(void) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  /* iconv_open() reports failure as -1 cast to iconv_t, not as NULL. */
  if (cd == (iconv_t)-1) return NULL;
  archiver_os_cp932 *converter = malloc(sizeof *converter);
  if (converter == NULL) {
    iconv_close(cd);
    return NULL;
  }
  converter->cd = cd;
  return converter;
}

bool archiver_os_cp932_to_utf8(archiver_os_cp932 *converter, const char *text, size_t length,
                               char *out, size_t size) {
  if (size == 0) return false;
  /* Puts the descriptor back in its initial state, so that a conversion that failed halfway leaves
     nothing behind for this one. As that state belongs to the converter, two threads must not use
     one converter at the same time. */
  iconv(converter->cd, NULL, NULL, NULL, NULL);
  char *in = (char *)text, *to = out;
  /* One byte is held back for the terminator. The two bytes 82 A0 become three in UTF-8, so `size`
     4 is just enough and `size` 3 fails. */
  size_t in_left = length, out_left = size - 1;
  /* Invalid input, a character cut off at the end and a full `out` all end here. `out` may then
     hold part of the text without a terminator, so its content must not be used after false. */
  if (iconv(converter->cd, &in, &in_left, &to, &out_left) == (size_t)-1 || in_left != 0) {
    return false;
  }
  *to = '\0';
  return true;
}

void archiver_os_close_cp932(archiver_os_cp932 *converter) {
  if (converter == NULL) return;
  iconv_close(converter->cd);
  free(converter);
}

/* --- Folders ----------------------------------------------------------------------------- */

static archiver_os_status new_folder(int fd, archiver_os_folder **folder) {
  *folder = malloc(sizeof **folder);
  /* The new descriptor is closed here when memory is short, so callers that have just opened one
     can return this result directly. */
  if (*folder == NULL) {
    close(fd);
    errno = ENOMEM;
    return ARCHIVER_OS_FAILED;
  }
  (*folder)->fd = fd;
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_open_destination(const char *path, archiver_os_folder **folder) {
  *folder = NULL;
  /* Mostly the destination is there already: one call then. */
  int fd = open(path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return new_folder(fd, folder);
  const size_t length = strlen(path);
  char *prefix = malloc(length + 1);
  if (prefix == NULL) {
    errno = ENOMEM;
    return ARCHIVER_OS_FAILED;
  }
  memcpy(prefix, path, length + 1);
  /* Creates each leading folder in turn by ending the string at its slash: "/a/b" gives "/a" here
     and "/a/b" after the loop. Starting at 1 skips a leading slash, which would leave an empty
     path. */
  for (size_t i = 1; i < length; ++i) {
    if (prefix[i] != '/') continue;
    prefix[i] = '\0';
    mkdir(prefix, 0777);
    prefix[i] = '/';
  }
  /* The results of mkdir() are ignored on purpose: mostly the folder exists already. Whether it
     all worked is decided by the open that follows, and its errno is the one reported. */
  mkdir(prefix, 0777);
  free(prefix);
  fd = open(path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return status_of_errno();
  return new_folder(fd, folder);
}

archiver_os_status archiver_os_folder_from_fd(int fd, archiver_os_folder **folder) {
  *folder = NULL;
  struct stat st;
  if (fstat(fd, &st) != 0) return status_of_errno();
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return ARCHIVER_OS_NOT_FOLDER;
  }
  return new_folder(fd, folder);
}

archiver_os_status archiver_os_duplicate_folder(archiver_os_folder *folder,
                                                archiver_os_folder **copy) {
  *copy = NULL;
  /* The copy has a descriptor of its own, so either handle can be closed without affecting the
     other. */
  int fd = fcntl(folder->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return status_of_errno();
  return new_folder(fd, copy);
}

/* Opens `name` in `parent` as a real folder, never through a link. */
static int open_real_folder(int parent, const char *name) {
  int fd = openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    close(fd);
    errno = ENOTDIR;
    return -1;
  }
  return fd;
}

archiver_os_status archiver_os_open_folder(archiver_os_folder *parent, const char *name,
                                           bool create, unsigned permissions,
                                           archiver_os_folder **folder, bool *created) {
  *folder = NULL;
  if (created != NULL) *created = false;
  int fd = open_real_folder(parent->fd, name);
  /* Only a missing name is created. A link or a file standing there gives another errno and is
     reported, not replaced. */
  if (fd < 0 && errno == ENOENT && create) {
    /* The mask keeps the plain permission bits and drops set-user-ID, set-group-ID and sticky; the
       process's umask still applies on top. */
    if (mkdirat(parent->fd, name, (mode_t)(permissions & 0777)) == 0) {
      /* `created` is set only when this call made the folder. If another thread or process made it
         in between (EEXIST), that folder is opened and `created` stays false. */
      if (created != NULL) *created = true;
    } else if (errno != EEXIST) {
      return status_of_errno();
    }
    fd = open_real_folder(parent->fd, name);
  }
  if (fd < 0) return status_of_errno();
  return new_folder(fd, folder);
}

archiver_os_status archiver_os_open_parent(archiver_os_folder *folder,
                                           archiver_os_folder **parent) {
  *parent = NULL;
  /* Resolved from the open descriptor, so this is the folder's parent at this moment, even if the
     folder was moved after it was opened. */
  int fd = openat(folder->fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return status_of_errno();
  return new_folder(fd, parent);
}

/* Device and inode together identify an entry whatever its name: two hard links to one file give
   the same id. */
static void id_of(const struct stat *st, archiver_os_id *id) {
  id->volume = (uint64_t)st->st_dev;
  id->index = (uint64_t)st->st_ino;
}

archiver_os_status archiver_os_folder_id(archiver_os_folder *folder, archiver_os_id *id) {
  struct stat st;
  if (fstat(folder->fd, &st) != 0) return status_of_errno();
  id_of(&st, id);
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_free_space(archiver_os_folder *folder, uint64_t *bytes) {
  struct statvfs st;
  /* f_bavail counts the blocks open to ordinary users, without those reserved for root, in units
     of f_frsize: 1000 blocks of 4096 bytes give 4096000. */
  if (fstatvfs(folder->fd, &st) != 0) return status_of_errno();
  *bytes = (uint64_t)st.f_bavail * (uint64_t)st.f_frsize;
  return ARCHIVER_OS_OK;
}

void archiver_os_close_folder(archiver_os_folder *folder) {
  if (folder == NULL) return;
  close(folder->fd);
  free(folder);
}

/* --- Entries in a folder ----------------------------------------------------------------- */

archiver_os_status archiver_os_look(archiver_os_folder *folder, const char *name,
                                    archiver_os_kind *kind, archiver_os_id *id) {
  struct stat st;
  /* The entry itself is described, not what it points to, so a symbolic link is reported as a link
     even when its target is missing. */
  if (fstatat(folder->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return status_of_errno();
  *kind = S_ISREG(st.st_mode)   ? ARCHIVER_OS_KIND_FILE
          : S_ISDIR(st.st_mode) ? ARCHIVER_OS_KIND_FOLDER
          : S_ISLNK(st.st_mode) ? ARCHIVER_OS_KIND_LINK
                                : ARCHIVER_OS_KIND_OTHER;
  if (id != NULL) id_of(&st, id);
  return ARCHIVER_OS_OK;
}

/* The order is fixed by futimens(): access time first, modification time second. */
static void to_timespecs(const archiver_os_times *times, struct timespec out[2]) {
  out[0].tv_sec = (time_t)times->access.seconds;
  out[0].tv_nsec = times->access.nanoseconds;
  out[1].tv_sec = (time_t)times->modification.seconds;
  out[1].tv_nsec = times->modification.nanoseconds;
}

/* Through a descriptor of the entry: the decoder's filter allows no times set by a path. A
 * symbolic link cannot be opened, so it keeps the time it was made. */
archiver_os_status archiver_os_set_times(archiver_os_folder *folder, const char *name,
                                         const archiver_os_times *times) {
  struct timespec kernel_times[2];
  to_timespecs(times, kernel_times);
  /* O_NONBLOCK keeps a FIFO without a writer from hanging the open, and O_NOCTTY keeps a terminal
     from becoming the controlling one. O_PATH would not do here, as futimens() refuses such a
     descriptor. */
  int fd = openat(folder->fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? ARCHIVER_OS_OK : status_of_errno();
  const int set = futimens(fd, kernel_times);
  /* close() may overwrite errno, which status_of_errno() and archiver_os_last_error() still need. */
  const int saved = errno;
  close(fd);
  errno = saved;
  return set == 0 ? ARCHIVER_OS_OK : status_of_errno();
}

archiver_os_status archiver_os_remove_file(archiver_os_folder *folder, const char *name,
                                           const archiver_os_id *expected) {
  struct stat st;
  if (fstatat(folder->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return status_of_errno();
  /* Removes only a file or link whose id matches `expected`. A folder, or another entry that has
     taken the name, is left in place and reported as existing. */
  if (!(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) || (uint64_t)st.st_dev != expected->volume ||
      (uint64_t)st.st_ino != expected->index) {
    errno = EEXIST;
    return ARCHIVER_OS_EXISTS;
  }
  if (unlinkat(folder->fd, name, 0) != 0) return status_of_errno();
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_make_symlink(archiver_os_folder *folder, const char *name,
                                            const char *target) {
  /* `target` is stored as text and not looked up, so it may name something that does not exist
     yet. A name already taken fails with EEXIST. */
  if (symlinkat(target, folder->fd, name) != 0) return status_of_errno();
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_make_hard_link(archiver_os_folder *target_folder,
                                              const char *target_name, archiver_os_folder *folder,
                                              const char *name) {
  /* With flags 0 a `target_name` that is itself a symbolic link is not followed: the new name
     refers to the link. */
  if (linkat(target_folder->fd, target_name, folder->fd, name, 0) != 0) {
    return status_of_errno();
  }
  return ARCHIVER_OS_OK;
}

/* --- Files ------------------------------------------------------------------------------- */

archiver_os_status archiver_os_create_partial(archiver_os_folder *folder, unsigned permissions,
                                              archiver_os_file **file) {
  *file = NULL;
  archiver_os_file *made = malloc(sizeof *made);
  if (made == NULL) {
    errno = ENOMEM;
    return ARCHIVER_OS_FAILED;
  }
  /* Borrowed, not duplicated: the folder handle must stay open until the file is published or
     discarded, as both work relative to this descriptor. */
  made->folder = folder->fd;
  /* A fresh name each try: a per-process counter and the clock, so that concurrent calls
   * (threads or processes) rarely meet, and O_EXCL settles it when they do. */
  static _Atomic unsigned counter;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  for (int attempt = 0; attempt < 100; ++attempt) {
    /* The clock is read once, before the loop; the counter is what makes each attempt's name
       differ. */
    unsigned long mix = (unsigned long)now.tv_nsec * 2654435761u ^ (unsigned long)now.tv_sec ^
                        ((unsigned long)++counter << 12);
    snprintf(made->name, sizeof made->name, ".arclib-partial-%08lx", mix & 0xFFFFFFFFu);
    made->fd =
        openat(made->folder, made->name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               (mode_t)(permissions & 0777));
    if (made->fd >= 0) {
      *file = made;
      return ARCHIVER_OS_OK;
    }
    /* Only a taken name is worth another try. Errors such as a full disk or a missing permission
       would repeat, so they end the loop at once. */
    if (errno != EEXIST) break;
  }
  archiver_os_status status = status_of_errno();
  free(made);
  return status;
}

archiver_os_status archiver_os_write(archiver_os_file *file, const void *data, size_t size,
                                     int64_t offset) {
  const char *bytes = data;
  /* pwrite() may write less than asked, so the rest follows from where it stopped: of 10 bytes at
     offset 100 with 4 written, 6 go on at 104. The descriptor's own position is neither used nor
     moved. */
  while (size > 0) {
    ssize_t done = pwrite(file->fd, bytes, size, (off_t)offset);
    if (done < 0) {
      if (errno == EINTR) continue;
      return status_of_errno();
    }
    bytes += done;
    size -= (size_t)done;
    offset += done;
  }
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_set_size(archiver_os_file *file, int64_t size) {
  /* Growing the file fills the new part with zeros; shrinking it cuts off the data past `size`. */
  if (ftruncate(file->fd, (off_t)size) != 0) return status_of_errno();
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_set_file_times(archiver_os_file *file,
                                              const archiver_os_times *times) {
  struct timespec kernel_times[2];
  to_timespecs(times, kernel_times);
  if (futimens(file->fd, kernel_times) != 0) return status_of_errno();
  return ARCHIVER_OS_OK;
}

archiver_os_status archiver_os_file_id(archiver_os_file *file, archiver_os_id *id) {
  struct stat st;
  if (fstat(file->fd, &st) != 0) return status_of_errno();
  id_of(&st, id);
  return ARCHIVER_OS_OK;
}

/* Moves the temporary name to `name` without replacing: renameat2() where the file system has
 * it, else a second name and the removal of the first. */
static int move_without_replacing(int folder, const char *from, const char *to) {
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  /* Only these errors mean that the flag or the call is unsupported. Others, EEXIST above all, are
     the real answer and must not reach the fallback. */
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  /* linkat() fails with EEXIST when `to` is taken, so the fallback does not replace either. */
  if (linkat(folder, from, folder, to, 0) != 0) return -1;
  /* The result is ignored: the file already stands under its final name, and at worst the
     temporary name stays beside it. */
  unlinkat(folder, from, 0);
  return 0;
}

static archiver_os_status publish(archiver_os_file *file, const char *name, bool replace) {
  if (file->fd >= 0) {
    /* A failed close can mean lost data (NFS, quotas): then the file is not complete. */
    int closed = close(file->fd);
    /* Marked closed even when close() failed, so that archiver_os_discard() does not close a
       number that may by then belong to another file. */
    file->fd = -1;
    if (closed != 0) return status_of_errno();
  }
  int moved = replace ? renameat(file->folder, file->name, file->folder, name)
                      : move_without_replacing(file->folder, file->name, name);
  /* Renaming over a folder gives EISDIR, reported here as a name that is taken. `file` is not
     freed on failure. */
  if (moved != 0) return errno == EISDIR ? ARCHIVER_OS_EXISTS : status_of_errno();
  free(file);
  return ARCHIVER_OS_OK;
}

/* No zones here, and the attributes are in the permission bits already: the marks are not
 * used. */
archiver_os_status archiver_os_publish(archiver_os_file *file, const char *name,
                                       archiver_os_marks *marks) {
  (void)marks;
  return publish(file, name, false);
}

archiver_os_status archiver_os_publish_over(archiver_os_file *file, const char *name,
                                            archiver_os_marks *marks) {
  (void)marks;
  return publish(file, name, true);
}

void archiver_os_discard(archiver_os_file *file) {
  if (file == NULL) return;
  /* The descriptor is already -1 when a publish closed the file but could not move it; the
     temporary name must still go. */
  if (file->fd >= 0) close(file->fd);
  unlinkat(file->folder, file->name, 0);
  free(file);
}
