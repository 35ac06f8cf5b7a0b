/* frontend_parse_command_line over the core's C parser: no C++ runtime. */
#include <string.h>

#include "core/archiver.h"
#include "frontend/command_line.h"

/* Swaps the front-end's two path markers for the core's, has the core parser match the line, and
   copies both paths into the caller's buffers. */
static int copy_out(const char *text, char *out, size_t size) {
  size_t length = strlen(text);
  if (length >= size) return 0;
  memcpy(out, text, length + 1);
  return 1;
}

int frontend_parse_command_line(const char *line, const char *const *shape, char *archive,
                                size_t archive_size, char *destination, size_t destination_size) {
  enum { kMaxWords = 8 };
  const char *words[kMaxWords + 1];
  size_t count = 0;
  for (; shape[count] != NULL; count++) {
    /* Tested before the store, so a ninth word is refused and words[8] stays free for the closing
       NULL. */
    if (count == kMaxWords) return 0;
    const char *word = shape[count];
    if (strcmp(word, FRONTEND_ARCHIVE_WORD) == 0) word = ARCHIVER_WORD_ARCHIVE;
    if (strcmp(word, FRONTEND_DESTINATION_WORD) == 0) word = ARCHIVER_WORD_DESTINATION;
    words[count] = word;
  }
  words[count] = NULL;
  archiver_paths paths = {NULL, NULL};
  if (archiver_parse_command_line(line, words, &paths) != ARCHIVER_OK) return 0;
  int copied = copy_out(paths.archive, archive, archive_size) &&
               copy_out(paths.destination, destination, destination_size);
  /* Freed even when a path did not fit, which is why the result waits in copied. */
  archiver_free_paths(&paths);
  return copied;
}
