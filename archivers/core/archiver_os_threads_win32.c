/* archiver_os_threads_win32.c - the archivers' threads on Win32. */
#include <windows.h>

#include <stdbool.h>
#include <stdlib.h>

#include "core/archiver_os.h"

/* On Win32 the core runs inside the caller's process, and this OS layer has not been made
 * safe for calls from several threads of one extraction at once: one thread. */
unsigned archiver_os_thread_limit(uint64_t work_bytes) {
  (void)work_bytes;
  return 1;
}

unsigned archiver_os_processor_count(void) {
  DWORD_PTR process, system;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? (unsigned)info.dwNumberOfProcessors : 1;
}

typedef struct thread_call {
  void (*work)(void *context, unsigned index);
  void *context;
  unsigned index;
  HANDLE thread;
} thread_call;

static DWORD WINAPI run_call(LPVOID data) {
  thread_call *call = data;
  call->work(call->context, call->index);
  return 0;
}

void archiver_os_run_threads(unsigned count, void (*work)(void *context, unsigned index),
                             void *context) {
  thread_call *calls = count > 1 ? calloc(count, sizeof *calls) : NULL;
  for (unsigned i = 1; calls != NULL && i < count; ++i) {
    calls[i] = (thread_call){work, context, i, NULL};
    calls[i].thread = CreateThread(NULL, 0, run_call, &calls[i], 0, NULL);
  }
  work(context, 0);
  for (unsigned i = 1; i < count; ++i) {
    if (calls != NULL && calls[i].thread != NULL) {
      WaitForSingleObject(calls[i].thread, INFINITE);
      CloseHandle(calls[i].thread);
    } else {
      work(context, i);
    }
  }
  free(calls);
}
