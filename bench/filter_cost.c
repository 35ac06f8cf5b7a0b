/* filter_cost - what installing the decoder's seccomp filter costs: N rounds of fork, install
 * the filter in the child and exit, against N rounds of fork and exit alone; mean microseconds
 * a round of each.
 *   build/bench-release/bench/filter_cost 2000 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "decoder/confine.h"

static double Microseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s ROUNDS\n", argv[0]);
    return 2;
  }
  const int rounds = atoi(argv[1]);
  static const char *const kModes[] = {"fork", "fork and filter", "fork and a spare's filter"};
  for (int mode = 0; mode < 3; ++mode) {
    const double start = Microseconds();
    for (int i = 0; i < rounds; ++i) {
      pid_t child = fork();
      if (child == 0) _exit(mode == 0 ? 0 : decoder_seccomp(mode == 2) != 0);
      int status = 0;
      if (child < 0 || waitpid(child, &status, 0) != child || status != 0) return 1;
    }
    printf("%-26s %.1f us a round\n", kModes[mode], (Microseconds() - start) / rounds);
  }
  return 0;
}
