/* archiver_os_threads_posix.c - the archivers' threads on POSIX: pthreads. */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/archiver_os.h"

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
  for (unsigned i = 1; calls != NULL && i < count; ++i) {
    calls[i] = (thread_call){work, context, i, 0, false};
    calls[i].started = pthread_create(&calls[i].thread, NULL, run_call, &calls[i]) == 0;
  }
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
