/* The destination opened without following links: openat2() with RESOLVE_NO_SYMLINKS where the
 * kernel has it (one call when the folder is there), else one component at a time with
 * O_NOFOLLOW, making what is missing. Each step is taken from the descriptor of the folder
 * before it, so a folder renamed and replaced by a link after it was made is never entered. */
#define _GNU_SOURCE
#include "frontend/destination_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kWriteFailed = 0x8005, kInternal = 0x8007 };

static const int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

static void SetMessage(char *message, uint32_t size, const char *text, const char *why) {
  if (message != NULL && size > 0) {
    snprintf(message, size, "%s%s%s", text, why != NULL ? ": " : "", why != NULL ? why : "");
  }
}

static int OpenWhole(const char *path) {
#ifdef SYS_openat2
  struct open_how how = {.flags = O_PATH | O_DIRECTORY | O_CLOEXEC,
                         .resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS};
  return (int)syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
#else
  (void)path;
  errno = ENOSYS;
  return -1;
#endif
}

/* One step: `name` in `at`, made when missing. */
static int OpenStep(int at, char *name, FrontendDestination *destination) {
  int fd = openat(at, name, kFolderFlags);
  if (fd >= 0 || errno != ENOENT) return fd;
  if (mkdirat(at, name, 0777) == 0) {
    if (destination->made < kFrontendMadeMax) {
      const int kept = fcntl(at, F_DUPFD_CLOEXEC, 0);
      if (kept >= 0) {
        destination->made_in[destination->made] = kept;
        destination->made_name[destination->made++] = name;
      }
    }
  } else if (errno != EEXIST) {
    return -1;
  }
  return openat(at, name, kFolderFlags);
}

/* A component that is a link, told apart from other failures for the message. */
static int IsLink(int at, const char *name) {
  struct stat st;
  return fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

int frontend_open_destination(const char *path, FrontendDestination *destination, char *message,
                              uint32_t message_size) {
  *destination = (FrontendDestination){.folder = -1};
  destination->folder = OpenWhole(path);
  if (destination->folder >= 0) return 0;
  destination->path = strdup(path);
  if (destination->path == NULL) {
    SetMessage(message, message_size, "out of memory", NULL);
    return kInternal;
  }
  /* Mostly all but the last folder is there: that opened in one call, the last one made. */
  char *last = strrchr(destination->path, '/');
  if (errno == ENOENT && last != NULL && last != destination->path && last[1] != '\0' &&
      strcmp(last + 1, "..") != 0 && strcmp(last + 1, ".") != 0) {
    *last = '\0';
    const int parent = OpenWhole(destination->path);
    *last = '/';
    if (parent >= 0) {
      destination->folder = OpenStep(parent, last + 1, destination);
      close(parent);
      if (destination->folder >= 0) return 0;
    }
  }
  int at = path[0] == '/' ? open("/", kFolderFlags) : open(".", kFolderFlags);
  for (char *name = destination->path, *end; at >= 0 && *name != '\0'; name = end) {
    end = name + strcspn(name, "/");
    if (*end == '/') *end++ = '\0';
    if (name[0] == '\0' || strcmp(name, ".") == 0) continue;
    const int next = OpenStep(at, name, destination);
    if (next < 0) {
      const int saved = errno;
      const int link = saved == ELOOP || (saved == ENOTDIR && IsLink(at, name));
      close(at);
      at = -1;
      errno = saved;
      if (link) {
        SetMessage(message, message_size,
                   "cannot open the destination: a symbolic link on its path is not followed",
                   name);
        frontend_close_destination(destination, 1);
        return kWriteFailed;
      }
      break;
    }
    close(at);
    at = next;
  }
  if (at < 0) {
    char why[128];
    SetMessage(message, message_size, "cannot create the destination",
               strerror_r(errno, why, sizeof why));
    frontend_close_destination(destination, 1);
    return kWriteFailed;
  }
  destination->folder = at;
  return 0;
}

void frontend_close_destination(FrontendDestination *destination, int failed) {
  if (destination->folder >= 0) close(destination->folder);
  destination->folder = -1;
  /* rmdir takes only an empty folder: one holding something stays, and so do its parents. */
  int removing = failed;
  for (size_t i = destination->made; i-- > 0;) {
    if (removing &&
        unlinkat(destination->made_in[i], destination->made_name[i], AT_REMOVEDIR) != 0) {
      removing = 0;
    }
    close(destination->made_in[i]);
  }
  destination->made = 0;
  free(destination->path);
  destination->path = NULL;
}
