/* core_loop - the archivers' core in this process, one archive after another, as the work a
 * request cannot do without (libarchive's decoding and the core's checked writing):
 *   core_loop [--fork] REQUESTS-FILE
 * Each line of REQUESTS-FILE is "ARCHIVE DESTINATION". Prints the failures, if any. With
 * --fork each archive is unpacked in a child forked for it, as a worker of the decoder service
 * is: the difference is what a fresh process costs the same work. */
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/archiver.h"

static int Extract(const char *archive, const char *destination, int fresh_process) {
  const char *dot = strrchr(archive, '.');
  const archiver_format *format = archiver_format_named(dot != NULL ? dot + 1 : "");
  if (format == NULL) return 1;
  if (!fresh_process) return archiver_extract(format, archive, destination, NULL, 0) != 0;
  pid_t child = fork();
  if (child == 0) _exit(archiver_extract(format, archive, destination, NULL, 0) != 0);
  int status = 0;
  return child < 0 || waitpid(child, &status, 0) != child || status != 0;
}

int main(int argc, char **argv) {
  const int fresh_process = argc == 3 && strcmp(argv[1], "--fork") == 0;
  if (argc != 2 + fresh_process) {
    fprintf(stderr, "usage: %s [--fork] REQUESTS-FILE\n", argv[0]);
    return 2;
  }
  FILE *list = fopen(argv[argc - 1], "r");
  if (list == NULL) return 2;
  char line[8192];
  int failed = 0;
  while (fgets(line, sizeof line, list) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    char *blank = strchr(line, ' ');
    if (blank == NULL) continue;
    *blank = '\0';
    failed += Extract(line, blank + 1, fresh_process);
  }
  fclose(list);
  if (failed > 0) printf("failed: %d\n", failed);
  return failed > 0;
}
