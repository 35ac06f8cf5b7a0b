/* The destination opened from descriptors, one component at a time, so that no other user can
 * turn it elsewhere. openat2() with RESOLVE_NO_SYMLINKS takes a stretch without links in one
 * call where the kernel has it. A link on the path is followed only when no one but the caller
 * and root can have made or changed it: the link is theirs, and so is the folder holding it,
 * which no other user can write (or, sticky, can write but not take the link from). Its target
 * is walked by the same rule, an absolute one from "/", a relative one from that folder, at most
 * kLinksMax links in all, as the kernel allows. A link in or below a folder made here is never
 * followed: someone else put it there. Each step is taken from the descriptor of the folder
 * before it, so a folder renamed and replaced after it was looked at is never entered. */
#define _GNU_SOURCE
#include "frontend/destination_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kWriteFailed = 0x8005, kInternal = 0x8007, kLinksMax = 40 };

static const int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

static void SetMessage(char *message, uint32_t size, const char *text, const char *why) {
  if (message != NULL && size > 0) {
    snprintf(message, size, "%s%s%s", text, why != NULL ? ": " : "", why != NULL ? why : "");
  }
}

/* `path` from `at` in one call when it holds no link and all of it is there. */
static int OpenWhole(int at, const char *path) {
#ifdef SYS_openat2
  struct open_how how = {.flags = O_PATH | O_DIRECTORY | O_CLOEXEC,
                         .resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS};
  return (int)syscall(SYS_openat2, at, path, &how, sizeof how);
#else
  (void)at;
  (void)path;
  errno = ENOSYS;
  return -1;
#endif
}

/* One step: `name` in `at`, made when missing (then *made is set). */
static int OpenStep(int at, const char *name, FrontendDestination *destination, bool *made) {
  int fd = openat(at, name, kFolderFlags);
  if (fd >= 0 || errno != ENOENT) return fd;
  if (mkdirat(at, name, 0777) == 0) {
    *made = true;
    if (destination->made < kFrontendMadeMax) {
      const int kept = fcntl(at, F_DUPFD_CLOEXEC, 0);
      char *copy = kept >= 0 ? strdup(name) : NULL;
      if (copy != NULL) {
        destination->made_in[destination->made] = kept;
        destination->made_name[destination->made++] = copy;
      } else if (kept >= 0) {
        close(kept);
      }
    }
  } else if (errno != EEXIST) {
    return -1;
  }
  return openat(at, name, kFolderFlags);
}

/* The link `link`, in the folder `folder`, as only the caller or root can have made it. */
static bool Trusted(int folder, const struct stat *link) {
  const uid_t caller = geteuid();
  struct stat holder;
  if (fstat(folder, &holder) != 0) return false;
  if ((link->st_uid != 0 && link->st_uid != caller) ||
      (holder.st_uid != 0 && holder.st_uid != caller)) {
    return false;
  }
  /* Sticky: others may add names but not take or replace the link, which is the caller's. */
  return (holder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (holder.st_mode & S_ISVTX) != 0;
}

/* The walk: `at` the folder reached, `rest` what is left of the path (owned), `shown` the path
 * to `at` as it was spelled, for the messages. */
typedef struct Walk {
  int at;
  char *rest;
  char shown[PATH_MAX + 64];
  size_t shown_length;
  bool ours; /* `at` is a folder made here, or lies below one */
  unsigned links;
} Walk;

static void Show(Walk *walk, const char *name) {
  const size_t free_space = sizeof walk->shown - walk->shown_length;
  const bool slash = walk->shown_length > 0 && walk->shown[walk->shown_length - 1] != '/';
  int wrote =
      snprintf(walk->shown + walk->shown_length, free_space, "%s%s", slash ? "/" : "", name);
  if (wrote > 0) walk->shown_length += (size_t)wrote < free_space ? (size_t)wrote : free_space - 1;
}

/* Goes on from the link `name` in walk->at to its target, then `after`. 0, or the result. */
static int FollowLink(Walk *walk, const char *name, const char *after, char *message,
                      uint32_t size) {
  const size_t name_length = strlen(name); /* `name` and `after` lie in walk->rest */
  char target[PATH_MAX];
  const ssize_t length = readlinkat(walk->at, name, target, sizeof target);
  if (length <= 0 || (size_t)length >= sizeof target) {
    SetMessage(message, size, "cannot read a symbolic link of the destination", walk->shown);
    return kWriteFailed;
  }
  target[length] = '\0';
  const size_t rest_size = (size_t)length + strlen(after) + 2;
  char *rest = malloc(rest_size);
  if (rest == NULL) {
    SetMessage(message, size, "out of memory", NULL);
    return kInternal;
  }
  snprintf(rest, rest_size, "%s/%s", target, after);
  free(walk->rest);
  walk->rest = rest;
  /* The link's folder, as shown: its own name goes again. */
  walk->shown_length -= name_length <= walk->shown_length ? name_length : walk->shown_length;
  if (walk->shown_length > 1 && walk->shown[walk->shown_length - 1] == '/') --walk->shown_length;
  walk->shown[walk->shown_length] = '\0';
  if (target[0] == '/') {
    const int root = open("/", kFolderFlags);
    if (root < 0) {
      SetMessage(message, size, "cannot open /", NULL);
      return kWriteFailed;
    }
    close(walk->at);
    walk->at = root;
    snprintf(walk->shown, sizeof walk->shown, "/");
    walk->shown_length = 1;
  }
  return 0;
}

static int WalkPath(Walk *walk, FrontendDestination *destination, char *message, uint32_t size) {
  for (char *name = walk->rest, *end; *name != '\0'; name = end) {
    end = name + strcspn(name, "/");
    if (*end == '/') *end++ = '\0';
    if (name[0] == '\0' || strcmp(name, ".") == 0) continue;
    Show(walk, name);
    bool made = false;
    const int next = OpenStep(walk->at, name, destination, &made);
    if (next >= 0) {
      close(walk->at);
      walk->at = next;
      walk->ours = walk->ours || made;
      continue;
    }
    const int saved = errno;
    struct stat link;
    if ((saved != ELOOP && saved != ENOTDIR) ||
        fstatat(walk->at, name, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) {
      char why[128];
      SetMessage(message, size, "cannot create the destination",
                 strerror_r(saved, why, sizeof why));
      return kWriteFailed;
    }
    if (walk->ours || made || !Trusted(walk->at, &link)) {
      SetMessage(message, size,
                 "the destination goes through a symbolic link another user could change",
                 walk->shown);
      return kWriteFailed;
    }
    if (++walk->links > kLinksMax) {
      SetMessage(message, size,
                 "the destination goes through too many symbolic links (a loop of links?)",
                 walk->shown);
      return kWriteFailed;
    }
    const int result = FollowLink(walk, name, end, message, size);
    if (result != 0) return result;
    /* A target without links that is all there opens in one call. */
    const int whole = OpenWhole(walk->at, walk->rest[0] != '\0' ? walk->rest : ".");
    if (whole >= 0) {
      close(walk->at);
      walk->at = whole;
      return 0;
    }
    end = walk->rest;
  }
  return 0;
}

int frontend_open_destination(const char *path, FrontendDestination *destination, char *message,
                              uint32_t message_size) {
  *destination = (FrontendDestination){.folder = -1};
  destination->folder = OpenWhole(AT_FDCWD, path);
  if (destination->folder >= 0) return 0;
  Walk walk = {.at = -1, .rest = strdup(path)};
  if (walk.rest == NULL) {
    SetMessage(message, message_size, "out of memory", NULL);
    return kInternal;
  }
  /* Mostly all but the last folder is there: that opens in one call, the last one is made. */
  char *last = strrchr(walk.rest, '/');
  if (errno == ENOENT && last != NULL && last != walk.rest && last[1] != '\0' &&
      strcmp(last + 1, "..") != 0 && strcmp(last + 1, ".") != 0) {
    *last = '\0';
    const int parent = OpenWhole(AT_FDCWD, walk.rest);
    *last = '/';
    if (parent >= 0) {
      bool made = false;
      destination->folder = OpenStep(parent, last + 1, destination, &made);
      close(parent);
      if (destination->folder >= 0) {
        free(walk.rest);
        return 0;
      }
    }
  }
  if (path[0] == '/') {
    walk.at = open("/", kFolderFlags);
    walk.shown[0] = '/';
    walk.shown_length = 1;
  } else {
    walk.at = open(".", kFolderFlags);
  }
  int result = kWriteFailed;
  if (walk.at < 0) {
    SetMessage(message, message_size, "cannot open the folder the destination starts from", NULL);
  } else {
    result = WalkPath(&walk, destination, message, message_size);
  }
  free(walk.rest);
  if (result != 0) {
    if (walk.at >= 0) close(walk.at);
    frontend_close_destination(destination, 1);
    return result;
  }
  destination->folder = walk.at;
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
    free(destination->made_name[i]);
  }
  destination->made = 0;
}
