/* Publishing a staged tree: one walk over the staging folder and the destination side by side.
 * Entries are moved one at a time with renameat2(RENAME_NOREPLACE) from an open folder to an
 * open folder; folders are made (or merged into) and entered by descriptor with O_NOFOLLOW.
 * Once nothing but this process can change the staged tree, a walk checks all of it (when the
 * first staged folder whose name is free is met), and such a folder whose whole content passed
 * goes over in one rename (a rename per file costs as much as making the file). The
 * walk holds the folders of the kOpenLevels deepest levels it is in; above them a folder is
 * opened again as ".." of its child and checked by its inode, so a tree of any depth takes a
 * bounded number of descriptors. A folder's listing is then resumed where it was left
 * (seekdir), and since not every file system keeps those positions across a removal, the walk
 * is repeated while it published something after reopening a folder. */
#define _GNU_SOURCE
#include "frontend/publish_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/internal.h"

enum { kWriteFailed = 0x8005, kSkipped = 0x8006, kInternal = 0x8007, kOpenLevels = 32 };

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

static const char kStagingPrefix[] = ".arclib-staging-";
static const char kPartialPrefix[] = ".arclib-partial-"; /* core/archiver_os_posix.c */

static const char kRootName[] = "r";
static const char kMovedSuffix[] = ".p";

int frontend_make_staging(int destination, FrontendStaging *staging) {
  *staging = (FrontendStaging){.folder = -1, .root = -1, .sealed = false};
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint32_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random) return -1;
    snprintf(staging->name, sizeof staging->name, "%s%08x", kStagingPrefix, (unsigned)random);
    if (mkdirat(destination, staging->name, 0700) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    staging->folder =
        openat(destination, staging->name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    /* R is out of others' reach in S (0700) until it is 0700 itself. */
    struct stat made;
    if (staging->folder >= 0 && mkdirat(staging->folder, kRootName, 0777) == 0) {
      staging->root =
          openat(staging->folder, kRootName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (staging->root >= 0 && fstat(staging->root, &made) == 0 &&
        fchmodat(staging->folder, kRootName, 0700, 0) == 0) {
      staging->creation_mask = ~(unsigned)made.st_mode & 0777;
      return 0;
    }
    const int saved = errno;
    frontend_remove_staging(destination, staging);
    errno = saved;
    return -1;
  }
  errno = EEXIST;
  return -1;
}

/* --- The walk --------------------------------------------------------------------------- */

typedef struct Level {
  DIR *staged;   /* NULL while closed */
  int published; /* O_PATH; -1 while closed, or when only removing */
  long position; /* of `staged` when closed */
  dev_t staged_device, published_device;
  ino_t staged_inode, published_inode;
  struct timespec times[2]; /* the staged folder's, for the folder made for it */
  mode_t mode;              /* the staged folder's (checking), or the published one's */
  gid_t group;
  bool made;
  bool mixed;      /* checking: something in it cannot go over as it is */
  size_t path_end; /* where this level's name ends in the path */
  size_t name_at;  /* where it starts */
} Level;

typedef enum WalkMode { kPublishing, kRemoving, kChecking } WalkMode;

typedef struct Walk {
  Level *levels;
  size_t depth, capacity; /* levels[0..depth] */
  char *path;             /* the current entry's path below the staging folder */
  size_t path_size;
  WalkMode mode;
  int tree;         /* the staged tree's root */
  bool check_due;   /* the tree is settled, and not checked yet */
  bool moves_whole; /* the check ran over the whole tree */
  mode_t root_mode; /* of levels[0]'s folder: see Pass */
  gid_t root_group;
  archiver_id_table whole; /* the staged folders checked to go over in one rename */
  int existing;            /* what an entry meets where the name is taken: an archiver_existing */
  unsigned long skipped;   /* entries left out for names that are taken */
  bool reopened;           /* a folder was opened again during this pass */
  size_t moved;            /* entries published during this pass */
  int result;
  char *message;
  size_t message_size;
} Walk;

static void Refuse(Walk *walk, int code, const char *what) {
  if (walk->result != 0) return;
  walk->result = code;
  if (walk->message != NULL && walk->message_size > 0) {
    snprintf(walk->message, walk->message_size, "%s: %s", what, walk->path);
  }
}

static bool SetPath(Walk *walk, size_t at, const char *name) {
  const size_t length = strlen(name);
  if (at + length + 2 > walk->path_size) {
    size_t size = walk->path_size * 2 + length + 2;
    char *grown = realloc(walk->path, size);
    if (grown == NULL) return false;
    walk->path = grown;
    walk->path_size = size;
  }
  if (at > 0) walk->path[at - 1] = '/';
  memcpy(walk->path + at, name, length + 1);
  return true;
}

static int StagedFd(const Level *level) { return dirfd(level->staged); }

/* The check reads folders without touching their access times, which a folder moved whole
 * keeps (the owner may; the folders are this user's). */
static int StagedFlags(const Walk *walk) {
  return O_DIRECTORY | (walk->mode == kChecking ? O_NOATIME : 0);
}

static bool Same(int fd, dev_t device, ino_t inode) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device && st.st_ino == inode;
}

/* Opens the closed `parent` again from its open child, as "..", if it is still the same. */
static bool Reopen(Walk *walk, Level *parent, const Level *child) {
  int staged = openat(StagedFd(child), "..", O_RDONLY | StagedFlags(walk) | O_CLOEXEC);
  if (staged < 0 || !Same(staged, parent->staged_device, parent->staged_inode) ||
      (parent->staged = fdopendir(staged)) == NULL) {
    if (staged >= 0) close(staged);
    return false;
  }
  seekdir(parent->staged, parent->position);
  walk->reopened = true;
  if (walk->mode != kPublishing) return true;
  parent->published = openat(child->published, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return parent->published >= 0 &&
         Same(parent->published, parent->published_device, parent->published_inode);
}

static void CloseLevel(Level *level) {
  if (level->staged != NULL) closedir(level->staged);
  if (level->published >= 0) close(level->published);
  level->staged = NULL;
  level->published = -1;
}

/* Enters the staged folder `name` (and its counterpart `published`, -1 when removing). */
static bool Push(Walk *walk, const char *name, const struct stat *st, int published, bool made) {
  Level *parent = &walk->levels[walk->depth];
  int staged =
      openat(StagedFd(parent), name, O_RDONLY | StagedFlags(walk) | O_NOFOLLOW | O_CLOEXEC);
  DIR *listing = staged >= 0 ? fdopendir(staged) : NULL;
  if (listing == NULL) {
    if (staged >= 0) close(staged);
    return false;
  }
  if (walk->depth + 1 == walk->capacity) {
    Level *grown = realloc(walk->levels, 2 * walk->capacity * sizeof *grown);
    if (grown == NULL) {
      closedir(listing);
      return false;
    }
    walk->levels = grown;
    walk->capacity *= 2;
    parent = &walk->levels[walk->depth];
  }
  Level *level = &walk->levels[++walk->depth];
  *level = (Level){.staged = listing,
                   .published = published,
                   .made = made,
                   .staged_device = st->st_dev,
                   .staged_inode = st->st_ino,
                   .times = {st->st_atim, st->st_mtim},
                   .mode = st->st_mode,
                   .group = st->st_gid,
                   .name_at = parent->path_end + (parent->path_end > 0),
                   .path_end = parent->path_end + (parent->path_end > 0) + strlen(name)};
  struct stat own;
  if (published >= 0 && fstat(published, &own) == 0) {
    level->published_device = own.st_dev;
    level->published_inode = own.st_ino;
    level->mode = own.st_mode;
    level->group = own.st_gid;
  }
  /* The folder kOpenLevels above is closed until the walk comes back to it. */
  if (walk->depth > kOpenLevels && walk->levels[walk->depth - kOpenLevels].staged != NULL) {
    Level *far = &walk->levels[walk->depth - kOpenLevels];
    far->position = telldir(far->staged);
    CloseLevel(far);
  }
  return true;
}

/* Leaves the current folder: the folder made for it gets its times, the emptied staged one
 * goes; a checked one is noted as going whole or not. False when its parent cannot be opened
 * again. */
static bool Pop(Walk *walk) {
  Level *level = &walk->levels[walk->depth], *parent = &walk->levels[walk->depth - 1];
  if (walk->mode == kPublishing && level->made) {
    int fd = openat(level->published, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      futimens(fd, level->times);
      close(fd);
    }
  }
  if (walk->mode == kChecking) {
    /* A folder goes whole only with everything in it, so one that cannot keeps its parent. */
    const archiver_os_id id = {level->staged_device, level->staged_inode};
    if (level->mixed || archiver_id_find(&walk->whole, &id, true) == NULL) parent->mixed = true;
  }
  bool open = parent->staged != NULL || Reopen(walk, parent, level);
  CloseLevel(level);
  --walk->depth;
  if (open && walk->mode != kChecking) {
    walk->path[level->path_end] = '\0';
    unlinkat(StagedFd(parent), walk->path + level->name_at, AT_REMOVEDIR);
    walk->path[parent->path_end] = '\0';
  }
  return open;
}

static int MoveWithoutReplacing(int from, const char *name, int to, const char *to_name) {
  if (renameat2(from, name, to, to_name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (linkat(from, name, to, to_name, 0) != 0) return -1;
  return unlinkat(from, name, 0);
}

/* What stands under `name` in the destination decides where a staged entry goes when the name
 * is taken: nowhere (skipped), under the first free numbered name, or over a regular file.
 * `place(to, to_name)` puts it there without replacing anything and answers 0, or -1 with errno;
 * 1 when it was placed, 0 when left out, -1 when refused (reported). */
typedef int (*Placer)(Walk *walk, int staged, const char *name, int to, const char *to_name);

static int PlaceTaken(Walk *walk, int staged, const char *name, const struct stat *st,
                      Placer place) {
  enum { kMaxNumber = 10000 };
  Level *level = &walk->levels[walk->depth];
  struct stat there;
  switch (walk->existing) {
    case ARCHIVER_EXISTING_SKIP:
      ++walk->skipped;
      return 0;
    case ARCHIVER_EXISTING_RENAME:
      for (unsigned n = 2; n < kMaxNumber; ++n) {
        char numbered[NAME_MAX + 1];
        if (!archiver_numbered_name(name, n, numbered, sizeof numbered)) break;
        if (place(walk, staged, name, level->published, numbered) == 0) return 1;
        if (errno != EEXIST) {
          Refuse(walk, kWriteFailed, "cannot write");
          return -1;
        }
      }
      Refuse(walk, kSkipped, "not written: no free numbered name");
      return -1;
    case ARCHIVER_EXISTING_OVERWRITE:
      /* A regular file by a regular file, in one step; a link there is replaced itself, never
       * followed, and rename refuses to put a file over a folder. */
      if (S_ISREG(st->st_mode) &&
          fstatat(level->published, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(there.st_mode) && renameat(staged, name, level->published, name) == 0) {
        return 1;
      }
      Refuse(walk, kSkipped, "not overwritten: the name exists already and is no regular file");
      return -1;
    default:
      Refuse(walk, kSkipped,
             S_ISDIR(st->st_mode) ? "refused: the name exists already and is no folder"
                                  : "not overwritten: the name exists already");
      return -1;
  }
}

static int MoveEntry(Walk *walk, int staged, const char *name, int to, const char *to_name) {
  (void)walk;
  return MoveWithoutReplacing(staged, name, to, to_name);
}

/* A staged folder whose name is taken by something else goes into a folder made for it. */
static int MakeFolderFor(Walk *walk, int staged, const char *name, int to, const char *to_name) {
  struct stat st;
  if (fstatat(staged, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (mkdirat(to, to_name, (st.st_mode & 0777) | 0700) != 0) return -1;
  int published = openat(to, to_name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (published < 0) return -1;
  if (!Push(walk, name, &st, published, true)) {
    close(published);
    Refuse(walk, kWriteFailed, "cannot read the staged folder");
  }
  return 0;
}

/* 1 when the staged link `name` leads out of the destination (read as the kernel reads it, from
 * `depth` folders below it), 0 when it stays inside, -1 when it cannot be read. */
static int LeadsOut(int staged, const char *name, size_t depth) {
  static const archiver_name_rules kKernelNames = {.backslash_separates = false};
  char target[4097];
  const ssize_t length = readlinkat(staged, name, target, sizeof target - 1);
  if (length < 0) return -1;
  target[length] = '\0';
  return !archiver_link_stays_inside(target, depth, &kKernelNames);
}

/* Whether a staged folder, moved whole into a folder of mode `mode` and group `group`, is as
 * the one made there for it would be: the owner's rights, no setuid or sticky bit, and the
 * setgid bit and group the kernel gives a folder made there. Its other rights were made under
 * the caller's umask, as mkdirat would make them. */
static bool FitsInto(const struct stat *st, mode_t mode, gid_t group) {
  const bool inherits = (mode & S_ISGID) != 0;
  return (st->st_mode & 0700) == 0700 && (st->st_mode & (S_ISUID | S_ISVTX)) == 0 &&
         ((st->st_mode & S_ISGID) != 0) == inherits && st->st_gid == (inherits ? group : getegid());
}

/* The check of one staged entry: whether it would be published as it is, inside a folder
 * moved whole. What would be refused or left behind, and a file with other links, keep its
 * folder from going whole; setuid, setgid and sticky bits are dropped here already. */
static void CheckEntry(Walk *walk, const char *name) {
  Level *level = &walk->levels[walk->depth];
  const int staged = StagedFd(level);
  struct stat st;
  bool fits = fstatat(staged, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!fits) {
  } else if (S_ISDIR(st.st_mode)) {
    fits = FitsInto(&st, level->mode, level->group) && Push(walk, name, &st, -1, false);
  } else if (S_ISLNK(st.st_mode)) {
    fits = LeadsOut(staged, name, walk->depth) == 0;
  } else {
    fits = S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           strncmp(name, kPartialPrefix, sizeof kPartialPrefix - 1) != 0 &&
           ((st.st_mode & 07000) == 0 || fchmodat(staged, name, st.st_mode & 0777, 0) == 0);
  }
  if (!fits) level->mixed = true;
}

static bool Pass(Walk *walk, int staging, int destination);

static bool StartWalk(Walk *walk) {
  walk->capacity = 64;
  walk->path_size = 256;
  walk->levels = malloc(walk->capacity * sizeof *walk->levels);
  walk->path = malloc(walk->path_size);
  return walk->levels != NULL && walk->path != NULL;
}

static void EndWalk(Walk *walk) {
  archiver_id_free(&walk->whole);
  free(walk->levels);
  free(walk->path);
}

/* The check of the whole tree, once, when the first folder whose name is free is met (a tree
 * of files alone needs none). */
static void CheckTree(Walk *walk) {
  walk->check_due = false;
  struct stat own;
  if (fstat(walk->levels[0].published, &own) != 0) return;
  walk->levels[0].mode = walk->root_mode = own.st_mode;
  walk->levels[0].group = walk->root_group = own.st_gid;
  Walk check = {.mode = kChecking};
  if (StartWalk(&check)) {
    walk->moves_whole = Pass(&check, walk->tree, -1);
    walk->whole = check.whole;
    check.whole = (archiver_id_table){0};
  }
  EndWalk(&check);
}

/* A staged folder that was checked whole, moved in one rename where its name is free. */
static bool MovedWhole(Walk *walk, int staged, const char *name, const struct stat *st) {
  if (walk->check_due) CheckTree(walk);
  const Level *level = &walk->levels[walk->depth];
  const archiver_os_id id = {st->st_dev, st->st_ino};
  if (!walk->moves_whole || !FitsInto(st, level->mode, level->group) ||
      archiver_id_find(&walk->whole, &id, false) == NULL) {
    return false;
  }
  return renameat2(staged, name, level->published, name, RENAME_NOREPLACE) == 0;
}

/* One staged entry, looked at without following it. */
static void PublishEntry(Walk *walk, const char *name) {
  Level *level = &walk->levels[walk->depth];
  const int staged = StagedFd(level);
  struct stat st;
  if (fstatat(staged, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return; /* gone meanwhile */
  if (S_ISDIR(st.st_mode)) {
    bool made = false;
    int published = openat(level->published, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (published < 0 && errno == ENOENT) {
      if (MovedWhole(walk, staged, name, &st)) {
        ++walk->moved;
        return;
      }
      made = mkdirat(level->published, name, (st.st_mode & 0777) | 0700) == 0;
      published = openat(level->published, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (published < 0 && (errno == ENOTDIR || errno == ELOOP || errno == EEXIST)) {
      PlaceTaken(walk, staged, name, &st, MakeFolderFor);
      return;
    }
    if (published < 0) {
      Refuse(walk, kWriteFailed, "cannot create a folder");
      return;
    }
    if (!Push(walk, name, &st, published, made)) {
      close(published);
      Refuse(walk, kWriteFailed, "cannot read the staged folder");
    }
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    const int out = LeadsOut(staged, name, walk->depth);
    if (out != 0) {
      if (out > 0) Refuse(walk, kSkipped, "refused a link that leads out of the destination");
      return;
    }
  } else if (!S_ISREG(st.st_mode)) {
    Refuse(walk, kSkipped, "refused a device, FIFO or socket");
    return;
  } else if (strncmp(name, kPartialPrefix, sizeof kPartialPrefix - 1) == 0) {
    return; /* a member the decoder did not finish: it goes with the staging folder */
  } else if ((st.st_mode & 07000) != 0 && fchmodat(staged, name, st.st_mode & 0777, 0) != 0) {
    Refuse(walk, kWriteFailed, "cannot write");
    return;
  }
  if (MoveWithoutReplacing(staged, name, level->published, name) == 0) {
    ++walk->moved;
  } else if (errno == EEXIST) {
    walk->moved += PlaceTaken(walk, staged, name, &st, MoveEntry) == 1;
  } else {
    Refuse(walk, kWriteFailed, "cannot write");
  }
}

static void RemoveEntry(Walk *walk, const char *name) {
  Level *level = &walk->levels[walk->depth];
  struct stat st;
  if (fstatat(StagedFd(level), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    walk->moved += unlinkat(StagedFd(level), name, 0) == 0;
  } else if (!Push(walk, name, &st, -1, false)) {
    unlinkat(StagedFd(level), name, AT_REMOVEDIR);
  }
}

/* One pass over the staged tree; false when it had to stop early. */
static bool Pass(Walk *walk, int staging, int destination) {
  int top = openat(staging, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *listing = top >= 0 ? fdopendir(top) : NULL;
  if (listing == NULL) {
    if (top >= 0) close(top);
    return false;
  }
  walk->depth = 0;
  /* The destination is the caller's: never closed here (it is never a level kOpenLevels up). */
  const bool publishing = walk->mode == kPublishing;
  walk->levels[0] = (Level){.staged = listing, .published = publishing ? destination : -1};
  /* The root's mode and group: the checked tree's, for its folders; the destination's, once it
   * is asked for (CheckTree). */
  struct stat own;
  if (!publishing && fstat(top, &own) == 0)
    walk->root_mode = own.st_mode, walk->root_group = own.st_gid;
  walk->levels[0].mode = walk->root_mode;
  walk->levels[0].group = walk->root_group;
  walk->path[0] = '\0';
  walk->reopened = false;
  walk->moved = 0;
  bool whole = true;
  for (;;) {
    Level *level = &walk->levels[walk->depth];
    struct dirent *entry = readdir(level->staged);
    if (entry == NULL) {
      if (walk->depth == 0) break;
      if (!Pop(walk)) {
        whole = false;
        break;
      }
      continue;
    }
    const char *name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    const size_t depth = walk->depth, path_end = level->path_end;
    if (!SetPath(walk, path_end + (path_end > 0), name)) {
      if (walk->mode != kChecking) Refuse(walk, kInternal, "out of memory");
      whole = false;
      break;
    }
    switch (walk->mode) {
      case kPublishing:
        PublishEntry(walk, name);
        break;
      case kRemoving:
        RemoveEntry(walk, name);
        break;
      case kChecking:
        CheckEntry(walk, name);
        break;
    }
    /* Entered, the path is the folder's; else back to the folder it is in. */
    if (walk->depth == depth) walk->path[path_end] = '\0';
  }
  while (walk->depth > 0) CloseLevel(&walk->levels[walk->depth--]);
  closedir(walk->levels[0].staged);
  return whole;
}

/* Publishes (or removes) the tree `staging`; in a tree that is `settled`, folders may go whole
 * once it is checked. */
static int Run(int destination, int staging, WalkMode mode, bool settled, int existing,
               unsigned long *skipped, char *message, size_t size) {
  Walk walk = {.mode = mode,
               .tree = staging,
               .check_due = settled,
               .existing = existing,
               .message = message,
               .message_size = size};
  if (!StartWalk(&walk)) {
    EndWalk(&walk);
    return kInternal;
  }
  bool whole;
  do {
    whole = Pass(&walk, staging, destination);
  } while (whole && walk.reopened && walk.moved > 0);
  if (!whole && walk.result == 0) {
    walk.path[0] = '\0';
    Refuse(&walk, kWriteFailed, "cannot read the staged tree");
  }
  EndWalk(&walk);
  if (skipped != NULL) *skipped = walk.skipped;
  return walk.result;
}

static void MovedName(const FrontendStaging *staging, char *name, size_t size) {
  snprintf(name, size, "%s%s", staging->name, kMovedSuffix);
}

int frontend_seal_staging(int destination, FrontendStaging *staging, char *message, size_t size) {
  char moved[sizeof staging->name + sizeof kMovedSuffix];
  MovedName(staging, moved, sizeof moved);
  if (renameat2(staging->folder, kRootName, destination, moved, RENAME_NOREPLACE) != 0) {
    if (message != NULL && size > 0) {
      snprintf(message, size, "cannot publish the extracted members: %s", strerror(errno));
    }
    return kWriteFailed;
  }
  staging->sealed = true;
  return 0;
}

int frontend_publish_tree(int into, int tree, int existing, bool settled, unsigned long *skipped,
                          char *message, size_t size) {
  return Run(into, tree, kPublishing, settled, existing, skipped, message, size);
}

/* Removes the folder `name` of `parent` with what it holds, while it is still `folder`. Mostly it
 * is empty by now, or gone: one call then (rmdir takes only an empty folder, whoever's). False
 * when there is nothing of that name. */
static bool RemoveFolder(int parent, const char *name, int folder) {
  if (unlinkat(parent, name, AT_REMOVEDIR) == 0) return true;
  if (errno != ENOTEMPTY) return errno != ENOENT;
  struct stat own, there;
  if (fstat(folder, &own) != 0 || fstatat(parent, name, &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      own.st_dev != there.st_dev || own.st_ino != there.st_ino) {
    return true;
  }
  Run(parent, folder, kRemoving, false, ARCHIVER_EXISTING_REFUSE, NULL, NULL, 0);
  unlinkat(parent, name, AT_REMOVEDIR);
  return true;
}

void frontend_remove_staging(int destination, FrontendStaging *staging) {
  if (staging->root >= 0) {
    char moved[sizeof staging->name + sizeof kMovedSuffix];
    MovedName(staging, moved, sizeof moved);
    /* Where it is: in the staging folder, or moved out (each place checked by its inode). */
    if (staging->sealed || staging->folder < 0 ||
        !RemoveFolder(staging->folder, kRootName, staging->root)) {
      RemoveFolder(destination, moved, staging->root);
    }
    close(staging->root);
  }
  if (staging->folder >= 0) {
    RemoveFolder(destination, staging->name, staging->folder);
    close(staging->folder);
  }
  staging->folder = staging->root = -1;
  staging->sealed = false;
}
