/* The signals a terminal or a session sends to end a program, caught while requests are at work
 * (counted, for callers with threads) and raised again after the last one. */
#define _GNU_SOURCE
#include "frontend/interrupt_posix.h"

#include <pthread.h>
#include <signal.h>
#include <stddef.h>

static const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
enum { kSignalCount = sizeof kSignals / sizeof kSignals[0] };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned requests;
static int caught[kSignalCount]; /* installed here, by the first request */
static volatile sig_atomic_t received;

static void Catch(int signal_number) { received = signal_number; }

void frontend_interrupt_begin(void) {
  pthread_mutex_lock(&lock);
  if (requests++ == 0) {
    received = 0;
    for (size_t i = 0; i < kSignalCount; ++i) {
      struct sigaction now, mine = {.sa_handler = Catch};
      sigemptyset(&mine.sa_mask);
      caught[i] = sigaction(kSignals[i], NULL, &now) == 0 && now.sa_handler == SIG_DFL &&
                  (now.sa_flags & SA_SIGINFO) == 0 && sigaction(kSignals[i], &mine, NULL) == 0;
    }
  }
  pthread_mutex_unlock(&lock);
}

int frontend_interrupted(void) { return received; }

void frontend_interrupt_end(void) {
  pthread_mutex_lock(&lock);
  int raise_it = 0;
  if (--requests == 0) {
    for (size_t i = 0; i < kSignalCount; ++i) {
      if (caught[i]) signal(kSignals[i], SIG_DFL);
      if (caught[i] && received == kSignals[i]) raise_it = kSignals[i];
      caught[i] = 0;
    }
  }
  pthread_mutex_unlock(&lock);
  if (raise_it != 0) {
    /* Unblocked in this thread, so that it ends the process now, as it would have at once. */
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, raise_it);
    pthread_sigmask(SIG_UNBLOCK, &only, NULL);
    raise(raise_it);
  }
}
