/* core_loop - the archivers' core in this process, one archive after another, as the work a
 * request cannot do without (the readers' decoding and the core's checked writing):
 *   core_loop [--fork | --libarchive] REQUESTS-FILE
 * Each line of REQUESTS-FILE is "ARCHIVE DESTINATION". Prints the failures, if any. With
 * --fork each archive is unpacked in a child forked for it, as a worker of the decoder service
 * is: the difference is what a fresh process costs the same work. With --libarchive, LZH and
 * CAB are read by libarchive's readers instead of lhasa and libmspack, through the same core:
 * rows of this program only, for the bench to hold the readers side by side. */
#include <archive.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/archiver.h"
#include "core/internal.h"

static const archiver_format kLibarchiveRows[] = {
    {.name = "lzh",
     .source = &archiver_libarchive_source,
     .libarchive_setup = archive_read_support_format_lha,
     .end_check = archive_end_check_lzh,
     .names = {.backslash_separates = true, .strip_drive = true, .ff_separates = true}},
    {.name = "cab",
     .source = &archiver_libarchive_source,
     .libarchive_setup = archive_read_support_format_cab,
     .names = {.backslash_separates = true, .strip_drive = true}},
};

static int use_libarchive;

static const archiver_format *FormatOf(const char *archive) {
  const char *dot = strrchr(archive, '.');
  const char *name = dot != NULL ? dot + 1 : "";
  for (size_t i = 0; use_libarchive && i < sizeof kLibarchiveRows / sizeof kLibarchiveRows[0];
       ++i) {
    if (strcmp(kLibarchiveRows[i].name, name) == 0) return &kLibarchiveRows[i];
  }
  return archiver_format_named(name);
}

static int Extract(const char *archive, const char *destination, int fresh_process) {
  const archiver_format *format = FormatOf(archive);
  if (format == NULL) return 1;
  if (!fresh_process) return archiver_extract(format, archive, destination, NULL, 0) != 0;
  pid_t child = fork();
  if (child == 0) _exit(archiver_extract(format, archive, destination, NULL, 0) != 0);
  int status = 0;
  return child < 0 || waitpid(child, &status, 0) != child || status != 0;
}

int main(int argc, char **argv) {
  const int fresh_process = argc == 3 && strcmp(argv[1], "--fork") == 0;
  use_libarchive = argc == 3 && strcmp(argv[1], "--libarchive") == 0;
  if (argc != 2 + fresh_process + use_libarchive) {
    fprintf(stderr, "usage: %s [--fork | --libarchive] REQUESTS-FILE\n", argv[0]);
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
