/* command_line.c - the one command-line shape each entry point accepts. */
#include <stdlib.h>
#include <string.h>

#include "core/internal.h"

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

/* `text` points into the middle of a longer string, so the length comes from the caller and the
   NUL is added here. The caller frees the copy; NULL when malloc fails. */
static char *copy_text(const char *text, size_t length) {
  char *copy = malloc(length + 1);
  if (copy == NULL) return NULL;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

/* The next word of `line` from `*at`: its text and length, whether it was quoted. False at the
 * end of the line (`*ended`) or when the line has no valid next word. */
static bool next_word(const char *line, size_t *at, const char **text, size_t *length, bool *quoted,
                      bool *ended) {
  /* The scan runs on a local index, and `*at` moves only once a whole valid word was found. */
  size_t i = *at;
  while (is_blank(line[i])) ++i;
  *ended = line[i] == '\0';
  if (*ended) return false;
  *quoted = line[i] == '"';
  if (*quoted) {
    const char *close = strchr(line + i + 1, '"');
    /* An unclosed quote fails with `*ended` still false, which is how the caller tells a broken
       rest from the end of the line. */
    if (close == NULL) return false;
    *text = line + i + 1;
    *length = (size_t)(close - *text);
    i = (size_t)(close - line) + 1;
    /* "a"b is no path: a quoted word ends at a blank or the end of the line. */
    if (line[i] != '\0' && !is_blank(line[i])) return false;
  } else {
    size_t end = i;
    while (line[end] != '\0' && !is_blank(line[end])) {
      if (line[end] == '"') return false;
      ++end;
    }
    *text = line + i;
    *length = end - i;
    i = end;
  }
  *at = i;
  return true;
}

/* Both paths are NULL after a failure. After a success, a path whose word the shape lacks is NULL
   too, so callers that need both must look. */
int archiver_parse_command_line(const char *line, const char *const *shape, archiver_paths *paths) {
  paths->archive = paths->destination = NULL;
  if (line == NULL || shape == NULL) return ARCHIVER_BAD_COMMAND_LINE;
  const char *archive = NULL, *destination = NULL;
  size_t archive_length = 0, destination_length = 0;
  size_t at = 0;
  const char *text;
  size_t length;
  bool quoted, ended;
  for (const char *const *expected = shape; *expected != NULL; ++expected) {
    if (!next_word(line, &at, &text, &length, &quoted, &ended)) return ARCHIVER_BAD_COMMAND_LINE;
    const bool is_archive = strcmp(*expected, ARCHIVER_WORD_ARCHIVE) == 0;
    if (is_archive || strcmp(*expected, ARCHIVER_WORD_DESTINATION) == 0) {
      if (!quoted || length == 0) return ARCHIVER_BAD_COMMAND_LINE;
      *(is_archive ? &archive : &destination) = text;
      *(is_archive ? &archive_length : &destination_length) = length;
    } else if (quoted || length != strlen(*expected) || memcmp(text, *expected, length) != 0) {
      return ARCHIVER_BAD_COMMAND_LINE;
    }
  }
  /* A word found here is one too many, and false without `ended` is a malformed rest, such as a
     lone quote. Trailing blanks pass. */
  if (next_word(line, &at, &text, &length, &quoted, &ended) || !ended) {
    return ARCHIVER_BAD_COMMAND_LINE;
  }
  /* Only the length shrinks: "out//" goes from 5 to 3, and "//" stops at 1, so the root stays "/". */
  while (destination_length > 1 && destination[destination_length - 1] == '/') {
    --destination_length;
  }
  /* The copies are made once the whole line has matched, so the returns above have nothing to
     free. */
  if (archive != NULL) paths->archive = copy_text(archive, archive_length);
  if (destination != NULL) paths->destination = copy_text(destination, destination_length);
  if ((archive != NULL && paths->archive == NULL) ||
      (destination != NULL && paths->destination == NULL)) {
    archiver_free_paths(paths);
    return ARCHIVER_INTERNAL;
  }
  return ARCHIVER_OK;
}

void archiver_free_paths(archiver_paths *paths) {
  free(paths->archive);
  free(paths->destination);
  paths->archive = paths->destination = NULL;
}

int archiver_run_command_line(const archiver_format *format, const char *line,
                              const char *const *shape, char *message, size_t message_size) {
  archiver_paths paths;
  int status = archiver_parse_command_line(line, shape, &paths);
  /* A shape without one of the two path words can match and still leave that path NULL; it is
     answered like a bad line. */
  if (status == ARCHIVER_OK && (paths.archive == NULL || paths.destination == NULL)) {
    archiver_free_paths(&paths);
    status = ARCHIVER_BAD_COMMAND_LINE;
  }
  if (status != ARCHIVER_OK) {
    if (message != NULL && message_size > 0) {
      const char *text = status == ARCHIVER_INTERNAL ? "out of memory" : "bad command line";
      /* strncpy writes no NUL when the text fills its limit, so the last byte is set separately. */
      strncpy(message, text, message_size - 1);
      message[message_size - 1] = '\0';
    }
    return status;
  }
  status = archiver_extract(format, paths.archive, paths.destination, message, message_size);
  archiver_free_paths(&paths);
  return status;
}
