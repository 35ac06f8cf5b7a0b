/* spawn_floor.c - what starting one process costs on this machine: N rounds of posix_spawn and
 * waitpid of PROGRAM, mean microseconds a round. The floor of any design that confines each
 * request in a process of its own.
 *
 *   cc -O2 -o build/spawn_floor bench/spawn_floor.c && build/spawn_floor 500 /bin/true */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s ROUNDS PROGRAM\n", argv[0]);
    return 2;
  }
  int rounds = atoi(argv[1]);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int i = 0; i < rounds; ++i) {
    pid_t pid;
    char *args[] = {argv[2], NULL};
    int status;
    if (posix_spawn(&pid, argv[2], NULL, NULL, args, environ) != 0 || waitpid(pid, &status, 0) < 0)
      return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double ns = (end.tv_sec - start.tv_sec) * 1e9 + (end.tv_nsec - start.tv_nsec);
  printf("%s: %.0f us a start\n", argv[2], ns / rounds / 1000);
  return 0;
}
