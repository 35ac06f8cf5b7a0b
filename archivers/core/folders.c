/* folders.c - the open-folder cache along the current member's path (see internal.h). */
#include <stdlib.h>
#include <string.h>

#include "core/internal.h"

/* Keeps a chain of open folders from the destination, level 0, down to the folder used last, so
   that a walk to the next path reopens only what differs. A walk keeps the leading levels whose
   names match, pops the rest deepest first and pushes the new ones. Level 0 stays open until the
   cache is freed; below it only the levels from first_open to depth hold handles, while the closed
   ones keep name and identity. A closed parent is reopened through its child, and its identity
   must match before it is used again. */
bool archiver_cache_init(archiver_folder_cache *cache, archiver_os_folder *destination) {
  memset(cache, 0, sizeof *cache);
  cache->levels = calloc(16, sizeof *cache->levels);
  /* The destination belongs to the cache from here on, also on failure, when it is closed before
     returning. */
  if (cache->levels == NULL || archiver_os_folder_id(destination, &cache->levels[0].id) != 0) {
    free(cache->levels);
    archiver_os_close_folder(destination);
    return false;
  }
  cache->capacity = 16;
  cache->levels[0].folder = destination;
  cache->first_open = 1;
  return true;
}

/* Points into the level array, so the next walk can overwrite the identity or move the array. At
   depth 0 it is the destination's. */
const archiver_os_id *archiver_cache_top_id(const archiver_folder_cache *cache) {
  return &cache->levels[cache->depth].id;
}

static bool same_id(const archiver_os_id *a, const archiver_os_id *b) {
  return a->volume == b->volume && a->index == b->index;
}

/* Leaves the deepest level. Its parent is opened again first when its handle was closed; when
 * that is no longer the same folder, false, and nothing is left open below the destination. */
static bool pop_level(archiver_folder_cache *cache, const archiver_folder_events *events) {
  archiver_level *top = &cache->levels[cache->depth];
  archiver_level *parent = top - 1;
  bool same = true;
  if (parent->folder == NULL) {
    archiver_os_folder *reopened = NULL;
    archiver_os_id id;
    /* The child may have been moved since its parent was closed, so its present parent counts only
       with the identity recorded on the way down. */
    same = archiver_os_open_parent(top->folder, &reopened) == ARCHIVER_OS_OK &&
           archiver_os_folder_id(reopened, &id) == ARCHIVER_OS_OK && same_id(&id, &parent->id);
    if (same) {
      parent->folder = reopened;
      cache->first_open = cache->depth - 1;
    } else {
      archiver_os_close_folder(reopened);
    }
  }
  /* Raised before the child is closed and its name freed, so the callback gets an open parent, a
     valid name and the child's identity. Levels dropped after a mismatch raise no event. */
  if (same && events != NULL && events->leaving != NULL) {
    events->leaving(events->context, parent->folder, top->name, &top->id);
  }
  archiver_os_close_folder(top->folder);
  free(top->name);
  memset(top, 0, sizeof *top);
  --cache->depth;
  if (cache->first_open > cache->depth && cache->depth > 0) cache->first_open = cache->depth;
  if (cache->depth == 0) cache->first_open = 1;
  if (!same) {
    /* The closed levels cannot be reached safely any more: forget them. */
    while (cache->depth > 0) {
      free(cache->levels[cache->depth].name);
      archiver_os_close_folder(cache->levels[cache->depth].folder);
      memset(&cache->levels[cache->depth], 0, sizeof cache->levels[0]);
      --cache->depth;
    }
    cache->first_open = 1;
  }
  return same;
}

static archiver_walk_status push_level(archiver_folder_cache *cache, const char *name, bool create,
                                       unsigned permissions, const archiver_folder_events *events) {
  /* Slots run from 0 to depth, so with 16 slots the push at depth 15 doubles them to 32. The new
     half is zeroed because realloc leaves it undefined. */
  if (cache->depth + 1 == cache->capacity) {
    archiver_level *grown = realloc(cache->levels, 2 * cache->capacity * sizeof *grown);
    if (grown == NULL) return ARCHIVER_WALK_NO_MEMORY;
    memset(grown + cache->capacity, 0, cache->capacity * sizeof *grown);
    cache->levels = grown;
    cache->capacity *= 2;
  }
  /* Built aside and stored only once complete, so a failed push leaves the depth and the levels in
     use as they were. */
  archiver_level level = {NULL, NULL, {0, 0}};
  level.name = malloc(strlen(name) + 1);
  if (level.name == NULL) return ARCHIVER_WALK_NO_MEMORY;
  strcpy(level.name, name);
  bool created = false;
  archiver_os_status status = archiver_os_open_folder(cache->levels[cache->depth].folder, name,
                                                      create, permissions, &level.folder, &created);
  if (status == ARCHIVER_OS_OK) status = archiver_os_folder_id(level.folder, &level.id);
  if (status != ARCHIVER_OS_OK) {
    archiver_os_close_folder(level.folder);
    free(level.name);
    if (status == ARCHIVER_OS_NOT_FOLDER) return ARCHIVER_WALK_NOT_FOLDER;
    return status == ARCHIVER_OS_MISSING ? ARCHIVER_WALK_MISSING : ARCHIVER_WALK_FAILED;
  }
  if (created && events != NULL && events->created != NULL) {
    events->created(events->context, &level.id);
  }
  cache->levels[++cache->depth] = level;
  /* Only the deepest levels stay open (and the destination). */
  if (cache->depth - cache->first_open + 1 > ARCHIVER_OPEN_FOLDERS) {
    /* Each push opens one level, so closing the shallowest restores the limit. Its name and
       identity stay for matching and reopening. */
    archiver_os_close_folder(cache->levels[cache->first_open].folder);
    cache->levels[cache->first_open].folder = NULL;
    ++cache->first_open;
  }
  return ARCHIVER_WALK_OK;
}

archiver_walk_status archiver_cache_walk(archiver_folder_cache *cache,
                                         const archiver_name_parts *parts, size_t count,
                                         bool create, unsigned permissions,
                                         const archiver_folder_events *events,
                                         archiver_os_folder **folder) {
  *folder = NULL;
  /* Part i lies at level i + 1. With a/b/c cached and a/d wanted, common is 1: c and b are popped,
     then d is pushed. */
  size_t common = 0;
  while (common < count && common < cache->depth &&
         strcmp(cache->levels[common + 1].name, archiver_name_part(parts, common)) == 0) {
    ++common;
  }
  while (cache->depth > common) {
    /* A failed pop has emptied the cache down to the destination, so the whole path is opened
       again from there. */
    if (!pop_level(cache, events)) common = 0;
  }
  for (size_t i = common; i < count; ++i) {
    /* The given permissions apply to the last folder alone; the ones above it get 0777. */
    archiver_walk_status status = push_level(cache, archiver_name_part(parts, i), create,
                                             i + 1 == count ? permissions : 0777, events);
    /* Levels already pushed stay cached for the next walk, while the caller's folder remains NULL. */
    if (status != ARCHIVER_WALK_OK) return status;
  }
  *folder = cache->levels[cache->depth].folder;
  return ARCHIVER_WALK_OK;
}

void archiver_cache_free(archiver_folder_cache *cache, const archiver_folder_events *events) {
  if (cache->levels == NULL) return;
  while (cache->depth > 0) pop_level(cache, events);
  archiver_os_close_folder(cache->levels[0].folder);
  free(cache->levels);
  memset(cache, 0, sizeof *cache);
}
