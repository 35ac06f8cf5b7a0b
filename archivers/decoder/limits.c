/*
 * Lowers the process's resource limits and sets no_new_privs, stopping at the first call that
 * fails; limits set before that stay in force.
 */
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include "decoder/confine.h"

static int SetLimit(int resource, rlim_t value) {
  struct rlimit limit = {value, value};
  return setrlimit(resource, &limit);
}

int decoder_limit_process(const DecoderLimits *limits) {
  if (SetLimit(RLIMIT_CORE, 0) != 0) return -1;
  /* The shift turns mebibytes into the bytes RLIMIT_AS counts: 512 becomes 536870912. */
  if (limits->memory_mb != 0 && SetLimit(RLIMIT_AS, (rlim_t)limits->memory_mb << 20) != 0) {
    return -1;
  }
  if (limits->cpu_seconds != 0) {
    /* SIGXCPU at the limit; the hard limit one second later kills for certain. */
    struct rlimit cpu = {limits->cpu_seconds, limits->cpu_seconds + 1};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0) return -1;
  }
  if (limits->open_files != 0 && SetLimit(RLIMIT_NOFILE, limits->open_files) != 0) return -1;
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}
