/* core_loop - the archivers' core in this process, one archive after another, as the work a
 * request cannot do without (libarchive's decoding and the core's checked writing):
 *   core_loop REQUESTS-FILE
 * Each line of REQUESTS-FILE is "ARCHIVE DESTINATION". Prints the failures, if any. */
#include <stdio.h>
#include <string.h>

#include "core/archiver.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s REQUESTS-FILE\n", argv[0]);
    return 2;
  }
  FILE *list = fopen(argv[1], "r");
  if (list == NULL) return 2;
  char line[8192];
  int failed = 0;
  while (fgets(line, sizeof line, list) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    char *blank = strchr(line, ' ');
    if (blank == NULL) continue;
    *blank = '\0';
    const char *dot = strrchr(line, '.');
    const archiver_format *format = archiver_format_named(dot != NULL ? dot + 1 : "");
    if (format == NULL || archiver_extract(format, line, blank + 1, NULL, 0) != 0) ++failed;
  }
  fclose(list);
  if (failed > 0) printf("failed: %d\n", failed);
  return failed > 0;
}
