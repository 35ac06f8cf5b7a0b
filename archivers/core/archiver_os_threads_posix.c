/* archiver_os_threads_posix.c - the archivers' threads on POSIX: pthreads. */
#define _GNU_SOURCE
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/archiver_os.h"

enum { THREAD_STACK_BYTES = 1 << 20 };

unsigned archiver_os_thread_limit(uint64_t work_bytes) {
  /* Each thread may take a heap arena of its own (a 64 MiB reservation), its stack and its
   * work's buffers. */
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT_MAX;
  const rlim_t base = (rlim_t)128 << 20, per_thread = ((rlim_t)64 << 20) + work_bytes;
  if (limit.rlim_cur <= base + per_thread) return 1;
  rlim_t count = (limit.rlim_cur - base) / per_thread;
  return count > UINT_MAX ? UINT_MAX : (unsigned)count;
}

unsigned archiver_os_processor_count(void) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return (unsigned)CPU_COUNT(&set);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? (unsigned)online : 1;
}

typedef struct thread_call {
  void (*work)(void *context, unsigned index);
  void *context;
  unsigned index;
  pthread_t thread;
  bool started;
} thread_call;

static void *run_call(void *data) {
  thread_call *call = data;
  call->work(call->context, call->index);
  return NULL;
}

void archiver_os_run_threads(unsigned count, void (*work)(void *context, unsigned index),
                             void *context) {
  thread_call *calls = count > 1 ? calloc(count, sizeof *calls) : NULL;
  /* The work keeps its buffers on the heap: a small stack keeps the address space of many
   * threads within a confined process's limit. */
  pthread_attr_t attributes;
  bool sized = pthread_attr_init(&attributes) == 0;
  if (sized) sized = pthread_attr_setstacksize(&attributes, THREAD_STACK_BYTES) == 0;
  for (unsigned i = 1; calls != NULL && i < count; ++i) {
    calls[i] = (thread_call){work, context, i, 0, false};
    calls[i].started =
        pthread_create(&calls[i].thread, sized ? &attributes : NULL, run_call, &calls[i]) == 0;
  }
  pthread_attr_destroy(&attributes);
  work(context, 0);
  for (unsigned i = 1; i < count; ++i) {
    if (calls != NULL && calls[i].started) {
      pthread_join(calls[i].thread, NULL);
    } else {
      work(context, i);
    }
  }
  free(calls);
}
