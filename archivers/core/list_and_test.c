/* list_and_test.c - each member as the archive holds it, told to the caller (list) or decoded
 * and checked (test), with nothing written anywhere. */
#include "core/extraction.h"

static char kind_of(archiver_member_type type) {
  static const char kinds[] = {
      [ARCHIVER_MEMBER_FILE] = 'f',    [ARCHIVER_MEMBER_FOLDER] = 'd',
      [ARCHIVER_MEMBER_SYMLINK] = 'l', [ARCHIVER_MEMBER_HARD_LINK] = 'h',
      [ARCHIVER_MEMBER_OTHER] = 'o',
  };
  return (unsigned)type < sizeof kinds ? kinds[type] : 'o';
}

/* The path the member would be written to: its components as the row splits them (a '\'
 * that separates becomes '/', a leading '/' or drive goes), or the name as read when it
 * would not be written at all (a ".."), so that the listing still shows it. */
static const char *written_path(extraction *e, const char *name) {
  if (archiver_split_name(name, &e->format->names, &e->parts) != ARCHIVER_NAME_OK) return name;
  const char *path = archiver_join_parts(&e->parts, &e->listed.text, &e->listed.capacity);
  return path != NULL ? path : name;
}

static void list_member(extraction *e, const archiver_member *m, const char *name) {
  if (e->request->listed == NULL) return;
  name = written_path(e, name);
  const archiver_listing listing = {
      .name = name,
      .size = m->type == ARCHIVER_MEMBER_FILE ? m->size : 0,
      .packed_size = m->has_packed_size ? m->packed_size : -1,
      .has_time = m->has_times,
      .modified = m->has_times ? m->times.modification.seconds : 0,
      .method = m->method != NULL ? m->method : "",
      .kind = kind_of(m->type),
      .encrypted = m->encrypted,
  };
  e->request->listed(e->request->context, &listing);
}

/* A test reads each file's data whole: the reader checks its length and CRC as it goes. */
static void test_member(extraction *e, const archiver_member *m, const char *name) {
  if (m->type != ARCHIVER_MEMBER_FILE) return;
  if (m->encrypted && !archiver_can_decrypt(e)) {
    archiver_fail(e, ARCHIVER_ENCRYPTED, name, "encrypted member not tested");
    return;
  }
  archiver_copy_data(e, m, NULL, NULL, name);
}

void archiver_list_or_test_member(extraction *e, const archiver_member *m) {
  const char *name = archiver_member_name(e, m);
  if (name == NULL) {
    archiver_fail(e, ARCHIVER_CANNOT_READ, NULL, "a member name cannot be read");
    return;
  }
  if (e->request->mode == ARCHIVER_MODE_LIST) {
    list_member(e, m, name);
  } else {
    test_member(e, m, name);
  }
}
