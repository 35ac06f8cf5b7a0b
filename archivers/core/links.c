/* links.c - a member that is a link: a symbolic link whose target stays inside the destination,
 * or a hard link to a file this very call wrote. */
#include "core/extraction.h"

void archiver_make_symlink(extraction *e, const archiver_member *m, const char *name) {
  const char *target = archiver_read_name(e, m->link, m->charset, LINK_TARGET);
  if (target == NULL || target[0] == '\0') {
    archiver_fail(e, ARCHIVER_CANNOT_READ, name, "a link without a target");
    return;
  }
  if (!archiver_link_stays_inside(target, e->parts.count - 1, &e->format->names)) {
    archiver_fail(e, ARCHIVER_SKIPPED, name,
                  "refused a link that leads out of the destination (-> %s)", target);
    return;
  }
  placed at;
  if (!archiver_place(e, name, false, &at)) return;
  archiver_os_status status = archiver_os_make_symlink(at.folder, at.leaf, target);
  if (status == ARCHIVER_OS_EXISTS && archiver_remove_own_file(e, at.folder, at.leaf)) {
    status = archiver_os_make_symlink(at.folder, at.leaf, target);
  }
  if (!archiver_made(e, &at, status, name, "cannot create a link")) return;
  /* Known by the link's own identity, so that a later copy of the member may replace it. */
  archiver_os_kind kind;
  archiver_os_id id;
  if (archiver_os_look(at.folder, at.leaf, &kind, &id) == ARCHIVER_OS_OK &&
      kind == ARCHIVER_OS_KIND_LINK) {
    archiver_remember(e, &id, MADE_LINK);
  }
  if (m->has_times) archiver_os_set_times(at.folder, at.leaf, &m->times);
}

/* Never to a file outside, one that was there before, or anything else. */
void archiver_make_hard_link(extraction *e, const archiver_member *m, const char *name) {
  const char *target = archiver_read_name(e, m->link, m->charset, LINK_TARGET);
  archiver_os_folder *target_folder = NULL;
  archiver_os_kind kind;
  archiver_os_id id;
  bool own = false;
  if (target != NULL &&
      archiver_split_name(target, &e->format->names, &e->target_parts) == ARCHIVER_NAME_OK &&
      archiver_cache_walk(&e->targets, &e->target_parts, e->target_parts.count - 1, false, 0, NULL,
                          &target_folder) == ARCHIVER_WALK_OK) {
    const char *target_leaf = archiver_name_part(&e->target_parts, e->target_parts.count - 1);
    own = archiver_os_look(target_folder, target_leaf, &kind, &id) == ARCHIVER_OS_OK &&
          kind == ARCHIVER_OS_KIND_FILE && archiver_is_own_file(e, &id);
  }
  if (!own) {
    archiver_fail(e, ARCHIVER_SKIPPED, name,
                  "refused a hard link to a file not extracted here (=> %s)",
                  target == NULL ? "" : target);
    return;
  }
  /* A link to itself names a file that is there already. */
  if (archiver_same_parts(&e->parts, &e->target_parts)) return;
  placed at;
  if (!archiver_place(e, name, false, &at)) return;
  const char *target_leaf = archiver_name_part(&e->target_parts, e->target_parts.count - 1);
  archiver_os_status status =
      archiver_os_make_hard_link(target_folder, target_leaf, at.folder, at.leaf);
  if (status == ARCHIVER_OS_EXISTS && archiver_remove_own_file(e, at.folder, at.leaf)) {
    status = archiver_os_make_hard_link(target_folder, target_leaf, at.folder, at.leaf);
  }
  archiver_made(e, &at, status, name, "cannot create a hard link");
}
