/* placement.c - where a member goes: its name as the core reads it, the folder that holds it,
 * what this call made there before, and a name that is taken by the caller's choice. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/extraction.h"
#include "core/member_name.h"

/* --- Names ------------------------------------------------------------------------------- */

static bool convert_cp932(void *context, const char *text, size_t length, char *out, size_t size) {
  return archiver_os_cp932_to_utf8(context, text, length, out, size);
}

/* LZH's 0xFF separators become '/' first: 0xFF is part of no character in UTF-8 or CP932.
 * Names the archive does not declare a charset for are then read by
 * member_name_read_undeclared where the row guesses (a CP932 character's 0x5C second byte thus
 * never separates), else kept as bytes; declared names are UTF-8 by now. */
const char *archiver_read_name(extraction *e, const char *raw, archiver_name_charset charset,
                               int slot) {
  const archiver_name_rules *rules = &e->format->names;
  const bool guess = rules->guess_charset && charset == ARCHIVER_CHARSET_UNDECLARED;
  if (raw == NULL || (!guess && !rules->ff_separates)) return raw;
  const size_t length = strlen(raw);
  const size_t room = guess ? MEMBER_NAME_BUFFER_SIZE(length) : 0;
  name_buffer *buffer = &e->names[slot];
  if (room + length + 1 > buffer->capacity) {
    char *grown = realloc(buffer->text, room + length + 1);
    if (grown == NULL) return NULL;
    buffer->text = grown;
    buffer->capacity = room + length + 1;
  }
  char *source = buffer->text + room;
  memcpy(source, raw, length + 1);
  if (rules->ff_separates) {
    for (char *p = source; (p = strchr(p, '\xFF')) != NULL; ++p) *p = '/';
  }
  char *name = source;
  if (guess) {
    if (!member_name_is_multibyte_utf8(source, length) && e->cp932 == NULL && !e->cp932_missing) {
      e->cp932 = archiver_os_open_cp932();
      e->cp932_missing = e->cp932 == NULL;
    }
    size_t written;
    if (member_name_read_undeclared(source, length, e->cp932 ? convert_cp932 : NULL, e->cp932,
                                    rules->cp437_default, buffer->text, room,
                                    &written) == MEMBER_NAME_ESCAPED) {
      if (e->escaped++ == 0) {
        snprintf(e->first_escaped, sizeof e->first_escaped, "%s", buffer->text);
      }
    }
    name = buffer->text;
  }
  /* LZH keeps a link's target with the separators of its names: in UTF-8, as read now, each
   * '\' is one, and the kernel's is '/'. */
  if (slot == LINK_TARGET && rules->ff_separates && archiver_is_valid_utf8(name, strlen(name))) {
    for (char *p = name; (p = strchr(p, '\\')) != NULL; ++p) *p = '/';
  }
  return name;
}

const char *archiver_member_name(extraction *e, const archiver_member *member) {
  return archiver_read_name(e, member->name, member->charset, MEMBER_NAME);
}

/* --- What this call made ----------------------------------------------------------------- */

bool archiver_is_own_file(extraction *e, const archiver_os_id *id) {
  archiver_id_entry *entry = archiver_id_find(&e->made, id, false);
  return entry != NULL && (entry->flags & WROTE_FILE);
}

/* A file or a symbolic link this call made: a later member of the same name may replace it. */
static bool is_own_entry(extraction *e, archiver_os_kind kind, const archiver_os_id *id) {
  archiver_id_entry *entry = archiver_id_find(&e->made, id, false);
  return entry != NULL && ((kind == ARCHIVER_OS_KIND_FILE && (entry->flags & WROTE_FILE)) ||
                           (kind == ARCHIVER_OS_KIND_LINK && (entry->flags & MADE_LINK)));
}

void archiver_remember(extraction *e, const archiver_os_id *id, uint32_t flag) {
  archiver_id_entry *entry = archiver_id_find(&e->made, id, true);
  if (entry != NULL) entry->flags |= flag;
}

/* Whether `leaf` in `folder` is a file or link this call made under that very name: only such
 * an entry is an earlier copy of the same member. Windows matches "A.TXT" to "a.txt", which is
 * another member. */
static bool is_own_copy(extraction *e, archiver_os_folder *folder, const char *leaf,
                        archiver_os_kind kind, const archiver_os_id *id) {
  return is_own_entry(e, kind, id) && archiver_os_same_spelling(folder, leaf);
}

bool archiver_remove_own_file(extraction *e, archiver_os_folder *folder, const char *leaf) {
  archiver_os_kind kind;
  archiver_os_id id;
  if (archiver_os_look(folder, leaf, &kind, &id) != ARCHIVER_OS_OK ||
      !is_own_copy(e, folder, leaf, kind, &id)) {
    return false;
  }
  return archiver_os_remove_file(folder, leaf, &id) == ARCHIVER_OS_OK;
}

/* --- Refusals ---------------------------------------------------------------------------- */

/* Refuses the member when one of its first `count` components is a name this OS would not
 * keep as written, saying which and why; false when there is none. */
static bool fail_hazard(extraction *e, const char *name, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char *part = archiver_name_part(&e->parts, i);
    const char *why = archiver_os_name_hazard(part);
    if (why != NULL) {
      archiver_fail(e, ARCHIVER_SKIPPED, name, "refused: %s (%s)", why, part);
      return true;
    }
  }
  return false;
}

/* By the cause: a component this OS would not keep as written, an entry this call made whose
 * name differs only in case, or a name that was there before. */
void archiver_fail_taken(extraction *e, archiver_os_folder *folder, const char *name,
                         const char *otherwise) {
  const char *leaf = archiver_name_part(&e->parts, e->parts.count - 1);
  archiver_os_kind kind;
  archiver_os_id id;
  if (fail_hazard(e, name, e->parts.count)) return;
  if (folder != NULL && archiver_os_look(folder, leaf, &kind, &id) == ARCHIVER_OS_OK &&
      is_own_entry(e, kind, &id) && !archiver_os_same_spelling(folder, leaf)) {
    archiver_fail(e, ARCHIVER_SKIPPED, name,
                  "refused: a member written before has the same name but for case");
  } else {
    archiver_fail(e, ARCHIVER_SKIPPED, name, "%s", otherwise);
  }
}

/* --- Placing ----------------------------------------------------------------------------- */

archiver_os_folder *archiver_parent_of(extraction *e, const char *name) {
  archiver_os_folder *folder;
  switch (archiver_cache_walk(&e->folders, &e->parts, e->parts.count - 1, true, 0777, &e->events,
                              &folder)) {
    case ARCHIVER_WALK_OK:
      return folder;
    case ARCHIVER_WALK_NOT_FOLDER:
      if (!fail_hazard(e, name, e->parts.count - 1))
        archiver_fail(e, ARCHIVER_SKIPPED, name,
                      "refused: a folder on its way is a file or a link");
      return NULL;
    case ARCHIVER_WALK_NO_MEMORY:
      archiver_fail(e, ARCHIVER_INTERNAL, name, "out of memory");
      return NULL;
    default:
      archiver_fail_os(e, ARCHIVER_WRITE_FAILED, name, "cannot create a folder");
      return NULL;
  }
}

/* The leaf the member goes to, by the caller's choice for existing names: its own, a numbered
 * one (written into at->numbered), over a regular file that is there, or none. Decided before
 * the data is read; the move itself never replaces anything but under PLACE_OVER. */
static placing choose_leaf(extraction *e, bool file, placed *at) {
  enum { MAX_NUMBER = 10000 };
  archiver_os_kind kind;
  archiver_os_id id;
  const char *leaf = at->leaf;
  if (archiver_os_look(at->folder, leaf, &kind, &id) != ARCHIVER_OS_OK) return PLACE_NEW;
  /* Windows finds "a.txt" under "A.TXT": that is another member's file, an existing name. */
  if (is_own_copy(e, at->folder, leaf, kind, &id)) return PLACE_NEW;
  switch (e->request->existing) {
    case ARCHIVER_EXISTING_SKIP:
      ++e->request->skipped;
      return PLACE_LEFT_OUT;
    case ARCHIVER_EXISTING_RENAME:
      for (unsigned n = 2;
           n < MAX_NUMBER && archiver_numbered_name(leaf, n, at->numbered, sizeof at->numbered);
           ++n) {
        if (archiver_os_look(at->folder, at->numbered, &kind, NULL) == ARCHIVER_OS_MISSING) {
          at->leaf = at->numbered;
          return PLACE_NEW;
        }
      }
      return PLACE_REFUSED;
    case ARCHIVER_EXISTING_OVERWRITE:
      return file && kind == ARCHIVER_OS_KIND_FILE ? PLACE_OVER : PLACE_REFUSED;
    default:
      return PLACE_REFUSED;
  }
}

bool archiver_place(extraction *e, const char *name, bool file, placed *at) {
  at->folder = archiver_parent_of(e, name);
  if (at->folder == NULL) return false;
  at->leaf = archiver_name_part(&e->parts, e->parts.count - 1);
  at->how = choose_leaf(e, file, at);
  if (at->how == PLACE_REFUSED) {
    archiver_fail_taken(e, at->folder, name,
                        e->request->existing == ARCHIVER_EXISTING_OVERWRITE
                            ? "not overwritten: the name exists already and is no regular file"
                            : "not overwritten: the name exists already");
  }
  return at->how == PLACE_NEW || at->how == PLACE_OVER;
}

bool archiver_made(extraction *e, const placed *at, archiver_os_status status, const char *name,
                   const char *what) {
  if (status == ARCHIVER_OS_OK) return true;
  if (status == ARCHIVER_OS_EXISTS) {
    archiver_fail_taken(e, at->folder, name, "not overwritten: the name exists already");
  } else {
    archiver_fail_os(e, ARCHIVER_WRITE_FAILED, name, what);
  }
  return false;
}
