/* publish_posix.h - the broker's half in the caller: the decoder writes only into a staging
 * folder made for the request inside the destination, and what it left there is published
 * into the destination here, once the decoder is gone, by the rules the core keeps. */
#ifndef ARCHIVERS_FRONTEND_PUBLISH_POSIX_H
#define ARCHIVERS_FRONTEND_PUBLISH_POSIX_H

#include <stdbool.h>
#include <stddef.h>

/* The staging folder S (mode 0700, in the destination) holds the decoder's root R, the folder it
 * writes into. The decoder's Landlock rule is S (R's parent): once R is moved out of S, into the
 * destination under S's name with ".p" added, the decoder can no longer change anything in it,
 * whether it has ended or not, and R is published from there. */
typedef struct FrontendStaging {
  int folder;  /* S, O_PATH; -1 when there is none */
  int root;    /* R, O_PATH */
  bool sealed; /* R is known to be out of S */
  /* The permission bits R's file system takes off a mode given to what is made in R: the
   * caller's umask, or what a default ACL there does in its place. */
  unsigned creation_mask;
  char name[40];
} FrontendStaging;

/* Makes a fresh staging folder inside `destination`, R empty in it (R is made with every
 * permission bit asked for, which tells its creation mask, then set to 0700). 0, or -1 with
 * errno. */
int frontend_make_staging(int destination, FrontendStaging *staging);

/* Moves R out of S: from then on the decoder, ended or not, can change nothing in it. 0, or
 * 0x8005 with its message. */
int frontend_seal_staging(int destination, FrontendStaging *staging, char *message, size_t size);

/* Moves every entry of the tree `tree` (R, or a folder in it) to the same place below `into`:
 * nothing there is replaced and no link of either tree is followed; folders there already are
 * merged into, folders made get the staged folder's times; symbolic links are checked again
 * (relative, staying inside); devices, FIFOs and sockets are refused, setuid, setgid and sticky
 * bits dropped. The staged tree is the work of a decoder that may have been compromised, so every
 * entry is looked at as found. What is refused stays behind. A name that is taken is met as
 * `existing` (an archiver_existing) says: refused, left out (counted in *skipped), written under
 * "name (2).ext", or, for a regular file over a regular file, replaced in one step. A tree that
 * is `settled` (no process but this one can change it any more: out of a Landlock domain's
 * reach, or its decoder ended) is checked whole first, and a folder whose name is free below
 * `into` and all of whose content would be published as it is goes over in one rename.
 * Returns 0, or the first refusal (0x8006) or failure (0x8005, 0x8007) with its message. */
int frontend_publish_tree(int into, int tree, int existing, bool settled, unsigned long *skipped,
                          char *message, size_t size);

/* Where -c's folder `stem` (made for the request) takes the staged tree from: the staged tree
 * as it is; the staged folder `stem`, the tree's only entry, whose contents then fill -c's
 * folder; or the tree's only entry, a regular file not named `stem`, which then goes beside
 * -c's folder. */
typedef enum FrontendOneFolder {
  kFrontendNest,
  kFrontendOwnFolder,
  kFrontendSingleFile
} FrontendOneFolder;
FrontendOneFolder frontend_one_folder(int staging, const char *stem);

/* Removes the staging folder and R with whatever is still in them. */
void frontend_remove_staging(int destination, FrontendStaging *staging);

#endif
