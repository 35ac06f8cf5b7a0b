/* wake_floor.c - what handing work to another process and back costs on this machine: N round
 * trips of one byte between two processes over a socket pair, mean microseconds a round. Each
 * round wakes the other process twice, as a request to a worker and its result do.
 *
 *   cc -O2 -o build/wake_floor bench/wake_floor.c && build/wake_floor 20000
 *   taskset -c 0 build/wake_floor 20000     # both on one processor: no wake-up across */
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s ROUNDS\n", argv[0]);
    return 2;
  }
  const int rounds = atoi(argv[1]);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) return 1;
  if (fork() == 0) {
    char byte;
    while (read(ends[1], &byte, 1) == 1 && write(ends[1], &byte, 1) == 1) {
    }
    _exit(0);
  }
  char byte = 'x';
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int i = 0; i < rounds; ++i) {
    if (write(ends[0], &byte, 1) != 1 || read(ends[0], &byte, 1) != 1) return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double us = ((end.tv_sec - start.tv_sec) * 1e9 + (end.tv_nsec - start.tv_nsec)) / 1e3;
  printf("%.1f us a round trip\n", us / rounds);
  return 0;
}
