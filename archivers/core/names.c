/* names.c - member names and link targets turned into safe components below the destination;
 * archive names: stems and RAR volume sets. Pure functions without I/O. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/internal.h"

static bool is_separator(char c, bool backslash) { return c == '/' || (backslash && c == '\\'); }

static bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/* Decodes each sequence and checks its value, not just its byte pattern. Empty text is valid, and
   a zero byte passes as ASCII, since `length` alone ends the scan. */
bool archiver_is_valid_utf8(const char *text, size_t length) {
  size_t i = 0;
  while (i < length) {
    unsigned char c = (unsigned char)text[i];
    size_t size;
    unsigned min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      size = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      size = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      size = 4, min = 0x10000;
    } else {
      return false;
    }
    /* Must come before the loop below, which reads `size` bytes from `i` on. */
    if (length - i < size) return false;
    /* Keeps the lead byte's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for four. */
    unsigned code = c & (0x7Fu >> size);
    for (size_t k = 1; k < size; ++k) {
      unsigned char d = (unsigned char)text[i + k];
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3Fu);
    }
    /* `min` refuses overlong forms: E0 80 AF decodes to 0x2F, a '/', which is below 0x800. UTF-16
       surrogates are no characters of their own and are refused too. */
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += size;
  }
  return true;
}

/* The buffers only grow, so one `parts` can serve many names. Each capacity is set right after its
   own realloc, which keeps `parts` consistent and freeable when the second realloc fails. */
static bool reserve_parts(archiver_name_parts *parts, size_t text_size, size_t count) {
  if (text_size > parts->text_capacity) {
    char *text = realloc(parts->text, text_size);
    if (text == NULL) return false;
    parts->text = text;
    parts->text_capacity = text_size;
  }
  if (count > parts->offsets_capacity) {
    size_t *offsets = realloc(parts->offsets, count * sizeof *offsets);
    if (offsets == NULL) return false;
    parts->offsets = offsets;
    parts->offsets_capacity = count;
  }
  return true;
}

/* Packs the kept components into `parts->text`, each with its own NUL, and notes where each
   begins. With strip_drive, "/C:/a/./b" gives "a" and "b" at offsets 0 and 2. Offsets, unlike
   pointers, stay right when the text buffer moves. */
archiver_name_status archiver_split_name(const char *name, const archiver_name_rules *rules,
                                         archiver_name_parts *parts) {
  parts->count = 0;
  const size_t length = strlen(name);
  const bool backslash = rules->backslash_separates && archiver_is_valid_utf8(name, length);
  /* At most one component per two bytes, and each NUL fits where a separator was. */
  if (!reserve_parts(parts, length + 1, length / 2 + 1)) return ARCHIVER_NAME_NO_MEMORY;
  /* A drive may follow leading separators ("/C:/x" is what some tools make of "C:\x"). */
  size_t start = 0;
  while (start < length && is_separator(name[start], backslash)) ++start;
  if (rules->strip_drive && length - start >= 2 && is_drive_letter(name[start]) &&
      name[start + 1] == ':') {
    start += 2;
  }
  size_t used = 0;
  /* With `i <= length` the walk may end on an empty last component, as after the '/' of "a/"; the
     size test below drops it. */
  for (size_t i = start; i <= length;) {
    size_t end = i;
    while (end < length && !is_separator(name[end], backslash)) ++end;
    const size_t size = end - i;
    /* Refused, not resolved, so "a/../b" fails as well. The count is cleared so that no half-split
       name is left behind. */
    if (size == 2 && name[i] == '.' && name[i + 1] == '.') {
      parts->count = 0;
      return ARCHIVER_NAME_DOTDOT;
    }
    if (size > 0 && !(size == 1 && name[i] == '.')) {
      parts->offsets[parts->count++] = used;
      memcpy(parts->text + used, name + i, size);
      used += size;
      parts->text[used++] = '\0';
    }
    i = end + 1;
  }
  /* Nothing is left of "", "/", "./." or, with strip_drive, "C:". */
  return parts->count == 0 ? ARCHIVER_NAME_EMPTY : ARCHIVER_NAME_OK;
}

void archiver_free_name_parts(archiver_name_parts *parts) {
  free(parts->text);
  free(parts->offsets);
  /* Zeroed, the struct can be filled by archiver_split_name again, and a second free does nothing. */
  memset(parts, 0, sizeof *parts);
}

bool archiver_same_parts(const archiver_name_parts *a, const archiver_name_parts *b) {
  if (a->count != b->count) return false;
  for (size_t i = 0; i < a->count; ++i) {
    if (strcmp(archiver_name_part(a, i), archiver_name_part(b, i)) != 0) return false;
  }
  return true;
}

/* The result lives in the caller's `*text`, which later calls reuse and may move. On NULL the old
   buffer and capacity are untouched and still the caller's to free. */
const char *archiver_join_parts(const archiver_name_parts *parts, char **text, size_t *capacity) {
  size_t length = 1;
  /* Counts a separator for every component and one NUL; the first component needs no separator, so
     a byte stays spare. Without components the result is "". */
  for (size_t i = 0; i < parts->count; ++i) length += strlen(archiver_name_part(parts, i)) + 1;
  if (length > *capacity) {
    char *grown = realloc(*text, length);
    if (grown == NULL) return NULL;
    *text = grown;
    *capacity = length;
  }
  char *out = *text;
  for (size_t i = 0; i < parts->count; ++i) {
    const char *part = archiver_name_part(parts, i);
    const size_t size = strlen(part);
    if (i > 0) *out++ = '/';
    memcpy(out, part, size);
    out += size;
  }
  *out = '\0';
  return *text;
}

/* Walks the target as text, with `depth` as the number of folders it may still climb. */
static bool link_stays_inside(const char *target, size_t depth, bool backslash) {
  if (target[0] == '\0' || is_separator(target[0], backslash)) return false;
  bool descended = false;
  const size_t length = strlen(target);
  for (size_t i = 0; i <= length;) {
    size_t end = i;
    while (end < length && !is_separator(target[end], backslash)) ++end;
    const size_t size = end - i;
    if (size == 2 && target[i] == '.' && target[i + 1] == '.') {
      /* At depth 2, "../../x" passes, while "../../../x" finds depth 0 at its third "..". */
      if (descended || depth == 0) return false;
      --depth;
    } else if (size > 0 && !(size == 1 && target[i] == '.')) {
      descended = true;
    }
    i = end + 1;
  }
  return true;
}

bool archiver_link_stays_inside(const char *target, size_t depth,
                                const archiver_name_rules *rules) {
  /* With backslashes honoured, the target must pass under both readings. At depth 1, "..\..\x" is
     one plain name when only '/' splits, but climbs twice when '\' does too. The other way round,
     ".\./../x" fails only while ".\." is a name. */
  if (!link_stays_inside(target, depth, false)) return false;
  return !rules->backslash_separates || link_stays_inside(target, depth, true);
}

bool archiver_stem_of_archive(const char *archive_path, char *stem, size_t size) {
  const char *slash = strrchr(archive_path, '/');
  const char *name = slash == NULL ? archive_path : slash + 1;
  const char *dot = strrchr(name, '.');
  /* A dot in first place starts a hidden name, not an extension, so ".gz" stays whole. */
  size_t length = dot == NULL || dot == name ? strlen(name) : (size_t)(dot - name);
  /* Has to stand before the cut below, where `size - 1` would wrap around for 0. */
  if (size == 0) return false;
  const bool fits = length < size;
  if (!fits) length = size - 1;
  memcpy(stem, name, length);
  stem[length] = '\0';
  return fits;
}

/* Puts the number before the last extension: "a.tar.gz" with 2 becomes "a.tar (2).gz", and
   ".profile" becomes ".profile (2)". */
bool archiver_numbered_name(const char *leaf, unsigned number, char *out, size_t size) {
  const char *dot = strrchr(leaf, '.');
  const size_t stem = dot == NULL || dot == leaf ? strlen(leaf) : (size_t)(dot - leaf);
  int length = snprintf(out, size, "%.*s (%u)%s", (int)stem, leaf, number, leaf + stem);
  /* snprintf answers the length the whole text needs, so a cut-off result is reported as false. */
  return length > 0 && (size_t)length < size;
}

void archiver_restore_shift_jis_backslashes(char *name) {
  /* After a pair `i` may stand on the NUL, so name[i] is tested before name[i + 1] is read. */
  for (size_t i = 0; name[i] != '\0' && name[i + 1] != '\0'; ++i) {
    unsigned char c = (unsigned char)name[i];
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      if (name[i + 1] == '/') name[i + 1] = '\\';
      /* Skips the second byte, which may itself look like a lead byte: in 95 95 2F the '/' is a
         real separator and stays. */
      ++i;
    }
  }
}

static char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

/* Only `text` is lowered, so `suffix` must be given in lower case. */
static bool ends_with_no_case(const char *text, size_t length, const char *suffix) {
  const size_t size = strlen(suffix);
  if (length < size) return false;
  for (size_t i = 0; i < size; ++i) {
    if (lower(text[length - size + i]) != suffix[i]) return false;
  }
  return true;
}

/* For "....partN.rar": the position and length of N; false for other names. */
static bool find_part_number(const char *path, size_t *start, size_t *length) {
  const size_t size = strlen(path);
  if (!ends_with_no_case(path, size, ".rar")) return false;
  const size_t end = size - 4;
  size_t begin = end;
  while (begin > 0 && is_digit(path[begin - 1])) --begin;
  /* Needs at least one digit: "set.part09.rar" gives start 8 and length 2, "set.part.rar" is
     refused. */
  if (begin == end || !ends_with_no_case(path, begin, ".part")) return false;
  *start = begin;
  *length = end - begin;
  return true;
}

/* A copy of `path` with one added to the decimal number at [start, start + length), grown by a
 * digit on overflow. */
static char *increment(const char *path, size_t start, size_t length) {
  const size_t size = strlen(path);
  /* Room for the NUL and for one more digit. */
  char *next = malloc(size + 2);
  if (next == NULL) return NULL;
  memcpy(next, path, size + 1);
  for (size_t i = start + length; i > start;) {
    --i;
    if (next[i] != '9') {
      ++next[i];
      return next;
    }
    next[i] = '0';
  }
  /* Reached only when every digit was 9: "99" is now "00", and moving the tail, NUL included,
     makes way for the '1' of "100". Otherwise the width stays, as in "09" to "10". */
  memmove(next + start + 1, next + start, size - start + 1);
  next[start] = '1';
  return next;
}

bool archiver_is_first_rar_volume(const char *path) {
  size_t start, length;
  if (!find_part_number(path, &start, &length)) return true;
  /* All digits but the last must be 0, so "part01" is first and "part11" is not. */
  for (size_t i = start; i + 1 < start + length; ++i) {
    if (path[i] != '0') return false;
  }
  return path[start + length - 1] == '1';
}

/* The caller frees the result. NULL means either that no name follows or that memory ran out. */
char *archiver_next_rar_volume(const char *path) {
  size_t start, length;
  const size_t size = strlen(path);
  if (find_part_number(path, &start, &length)) return increment(path, start, length);
  if (ends_with_no_case(path, size, ".rar")) {
    char *next = malloc(size + 1);
    if (next == NULL) return NULL;
    memcpy(next, path, size + 1);
    memcpy(next + size - 3, path[size - 3] == 'R' ? "R00" : "r00", 3);
    return next;
  }
  /* Old-style ".r00" .. ".r99", then ".s00" and on. */
  if (size >= 4 && path[size - 4] == '.' && is_digit(path[size - 2]) && is_digit(path[size - 1])) {
    const char letter = path[size - 3];
    /* Letters run from r to z: "y99" leads to "z00", and nothing follows a z name. */
    if (lower(letter) < 'r' || lower(letter) >= 'z') return NULL;
    char *next = increment(path, size - 2, 2);
    /* The number outgrew its two digits, so the path is copied afresh and the carry goes into the
       letter, which keeps its case. */
    if (next != NULL && strlen(next) > size) { /* r99 -> s00 */
      memcpy(next, path, size + 1);
      next[size - 3] = (char)(letter + 1);
      next[size - 2] = next[size - 1] = '0';
    }
    return next;
  }
  return NULL;
}

/* Stops at the first name that is no regular file, so volumes after a gap are not reported. `path`
   itself is not reported but counts towards MAX_VOLUMES. */
void archiver_rar_set_files(const char *path, bool (*found)(void *context, char *path),
                            void *context) {
  enum { MAX_VOLUMES = 10000 };
  if (!archiver_is_first_rar_volume(path)) return;
  char *next = archiver_next_rar_volume(path);
  for (int count = 1; next != NULL && count < MAX_VOLUMES && archiver_os_is_regular_file(next);
       ++count) {
    /* Worked out before `found` runs, because `found` takes over `next` whatever it answers; this
       loop frees only names it never handed on. */
    char *after = archiver_next_rar_volume(next);
    if (!found(context, next)) {
      free(after);
      return;
    }
    next = after;
  }
  free(next);
}
