/* The decoder as a service for one caller process (see protocol.h).
 *
 * Starting a process costs more than a small archive takes to unpack, so a front-end that
 * finds no service for its process starts one: `arclib-decoder --serve NAME`. That launcher
 * binds NAME, forks the service and exits, so the service is no child the caller has to reap.
 * The service loads once what a confined decoder could not load, then forks one worker per
 * request. The worker sets the request's limits and confinement itself, as a decoder started
 * for that request would, so no two requests ever share a process or a Landlock domain. To
 * keep the fork, the page faults and the seccomp filter out of a request's way, kSpares workers
 * (the spares) are forked, mapped and filtered ahead, while the last request is still at work,
 * and take the next requests straight from the socket.
 *
 * It serves its caller's process alone (the peer's pid and uid at connect), stops a worker
 * whose client went away, and ends when its caller ends or after kLingerMs with nothing to
 * do. It keeps nothing of a request once the worker is reaped. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "decoder/decoder.h"
#include "decoder/protocol.h"

enum { kMaxWorkers = 64, kSpares = 2, kLingerMs = 2000, kMaxStrings = 32 };

#ifndef P_PIDFD
#define P_PIDFD 3
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_READ 22
#define MADV_POPULATE_WRITE 23
#endif

typedef struct Worker {
  int control; /* the request's connection; -1 once its client has gone */
  int pidfd;
} Worker;

static int PidFd(pid_t pid) { return (int)syscall(SYS_pidfd_open, pid, 0); }

/* Binds NAME, which only one launcher can do. Listening is left to the service itself, whose
 * pid its clients then see as the peer's. */
static int Bind(const char *name) {
  struct sockaddr_un address;
  const socklen_t size = decoder_service_address(name, &address);
  int listener = size != 0 ? socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0) : -1;
  if (listener < 0) return -1;
  if (bind(listener, (struct sockaddr *)&address, size) != 0) {
    const int saved = errno;
    close(listener);
    errno = saved;
    return -1;
  }
  return listener;
}

static void Reply(int control, const char *text, int fd) {
  (void)decoder_send_message(control, text, strlen(text), &fd, fd >= 0 ? 1 : 0);
}

typedef struct Spare {
  int pidfd;
  int channel; /* tells the service when it has taken a request; -1: no spare */
} Spare;

typedef struct Request {
  char text[DECODER_REQUEST_SIZE];
  char *strings[kMaxStrings + 1];
  size_t count;
  int result_fd, folder_fd, destination_fd;
} Request;

/* One message: NUL-ended strings and the two descriptors. */
static int Receive(int control, Request *request) {
  int fds[3];
  const ssize_t got = decoder_receive_message(control, request->text, sizeof request->text, fds, 3);
  request->result_fd = fds[0];
  request->folder_fd = fds[1];
  request->destination_fd = fds[2];
  if (got <= 0 || request->folder_fd < 0 || request->text[got - 1] != '\0') return -1;
  request->count = 0;
  for (char *at = request->text; at < request->text + got; at += strlen(at) + 1) {
    if (request->count == kMaxStrings) return -1;
    request->strings[request->count++] = at;
  }
  request->strings[request->count] = NULL;
  return request->count >= DECODER_ARGUMENT_COUNT ? 0 : -1;
}

static void CloseRequest(Request *request) {
  if (request->result_fd >= 0) close(request->result_fd);
  if (request->folder_fd >= 0) close(request->folder_fd);
  if (request->destination_fd >= 0) close(request->destination_fd);
}

/* `fd` as descriptor `target`, whatever number it has now (it may be the other one's). */
static int Place(int fd, int target, int *other) {
  if (fd == target) return fcntl(fd, F_SETFD, 0);
  if (*other == target && (*other = fcntl(*other, F_DUPFD_CLOEXEC, target + 1)) < 0) return -1;
  return dup3(fd, target, 0) < 0 ? -1 : 0;
}

/* In the worker: the descriptors, folder, umask and environment of a decoder started for the
 * request, then the request itself. */
static void RunWorker(Request *request) {
  if (fchdir(request->folder_fd) != 0) _exit(1);
  int destination = request->destination_fd;
  if (Place(request->result_fd, DECODER_RESULT_FD, &destination) != 0 ||
      (destination >= 0 && Place(destination, DECODER_DESTINATION_FD, &destination) != 0) ||
      syscall(SYS_close_range, DECODER_DESTINATION_FD + (destination >= 0), ~0u, 0) != 0) {
    _exit(1);
  }
  char **strings = request->strings;
  umask((mode_t)strtoul(strings[DECODER_ARGUMENT_COUNT - 1], NULL, 8) & 0777);
  clearenv();
  for (size_t i = DECODER_ARGUMENT_COUNT; i < request->count; ++i) {
    if (strchr(strings[i], '=') != NULL) putenv(strings[i]);
  }
  exit(decoder_run(strings));
}

/* Maps every page of the program and its libraries ahead, breaking the sharing of the writable
 * ones with the service: a forked process would otherwise fault them in one at a time, in the
 * time of its request. */
static int PopulateObject(struct dl_phdr_info *info, size_t size, void *unused) {
  (void)size;
  (void)unused;
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
    if (segment->p_type != PT_LOAD) continue;
    const uintptr_t start = (info->dlpi_addr + segment->p_vaddr) & ~(page - 1);
    const uintptr_t end =
        (info->dlpi_addr + segment->p_vaddr + segment->p_memsz + page - 1) & ~(page - 1);
    /* Where the kernel has no MADV_POPULATE_* (before 5.14), the pages come as before. */
    madvise((void *)start, end - start,
            (segment->p_flags & PF_W) != 0 ? MADV_POPULATE_WRITE : MADV_POPULATE_READ);
  }
  return 0;
}

/* Whether the connection is the caller's: a stranger is refused unheard. */
static int FromCaller(int control, pid_t caller) {
  struct ucred peer;
  socklen_t size = sizeof peer;
  return getsockopt(control, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == caller &&
         peer.uid == geteuid();
}

/* The spare: its pages mapped and its filter set before any request, it takes the next request
 * itself, from the listening socket, answers the caller and hands the connection to the service,
 * which reaps it and makes the next spare meanwhile. It ends when its channel does. */
static void RunSpare(int listener, int channel, pid_t caller) {
  const int self = PidFd(getpid());
  dl_iterate_phdr(PopulateObject, NULL);
  if (self < 0 || decoder_filter_ahead() != 0) _exit(1);
  for (;;) {
    struct pollfd watched[2] = {{channel, POLLIN, 0}, {listener, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0 && errno != EINTR) _exit(1);
    if (watched[0].revents != 0) _exit(0);
    if ((watched[1].revents & POLLIN) == 0) continue;
    int control = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (control < 0) continue;
    static Request request;
    request.result_fd = request.folder_fd = request.destination_fd = -1;
    if (!FromCaller(control, caller) || Receive(control, &request) != 0) {
      CloseRequest(&request);
      close(control);
      continue;
    }
    char text[DECODER_REPLY_SIZE];
    snprintf(text, sizeof text, "started %d", (int)getpid());
    Reply(control, text, self);
    Reply(channel, "taken", control);
    close(control);
    close(self);
    RunWorker(&request);
  }
}

/* Forks the spare with the channel as descriptor 3 and the listening socket as 4. */
static void MakeSpare(Spare *spare, int listener, pid_t caller) {
  int ends[2];
  spare->channel = -1;
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    const int high_channel = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    const int high_listener = fcntl(listener, F_DUPFD_CLOEXEC, 10);
    if (high_channel < 0 || high_listener < 0 || dup3(high_channel, 3, O_CLOEXEC) < 0 ||
        dup3(high_listener, 4, O_CLOEXEC) < 0 || syscall(SYS_close_range, 5, ~0u, 0) != 0) {
      _exit(1);
    }
    RunSpare(4, 3, caller);
  }
  close(ends[1]);
  int pidfd = pid > 0 ? PidFd(pid) : -1;
  if (pidfd < 0) {
    close(ends[0]);
    if (pid > 0) waitpid(pid, NULL, 0); /* it ends at its channel's end */
    return;
  }
  *spare = (Spare){pidfd, ends[0]};
}

/* Reaps the child of `pidfd` and closes it; `info` is zeroed when it cannot be reaped. */
static void ReapChild(int pidfd, siginfo_t *info) {
  memset(info, 0, sizeof *info);
  while (waitid((idtype_t)P_PIDFD, (id_t)pidfd, info, WEXITED) != 0 && errno == EINTR) {
  }
  close(pidfd);
}

static void EndSpare(Spare *spare) {
  if (spare->channel < 0) return;
  close(spare->channel);
  spare->channel = -1;
  siginfo_t info;
  ReapChild(spare->pidfd, &info);
}

/* The spare has taken a request: it is a worker now, and its connection comes here. */
static int TakeFromSpare(Spare *spare, Worker *workers, size_t *count) {
  char text[16];
  int control;
  if (decoder_receive_message(spare->channel, text, sizeof text, &control, 1) <= 0) return -1;
  close(spare->channel);
  spare->channel = -1;
  workers[(*count)++] = (Worker){control, spare->pidfd};
  return 0;
}

/* Without a spare (none can be made), a worker is forked for the request. */
static void Accept(int listener, pid_t caller, Worker *workers, size_t *count) {
  int control = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
  if (control < 0) return;
  struct timeval patience = {1, 0};
  static Request request;
  request.result_fd = request.folder_fd = request.destination_fd = -1;
  pid_t pid = -1;
  int pidfd = -1;
  if (FromCaller(control, caller) &&
      setsockopt(control, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience) == 0 &&
      Receive(control, &request) == 0 && *count < kMaxWorkers) {
    pid = fork();
    if (pid == 0) {
      close(control);
      RunWorker(&request);
    }
    pidfd = pid > 0 ? PidFd(pid) : -1;
    if (pid > 0 && pidfd < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, NULL, 0);
      pid = -1;
    }
  }
  CloseRequest(&request);
  if (pid <= 0) {
    Reply(control, "refused", -1);
    close(control);
    return;
  }
  char text[DECODER_REPLY_SIZE];
  snprintf(text, sizeof text, "started %d", (int)pid);
  Reply(control, text, pidfd);
  workers[(*count)++] = (Worker){control, pidfd};
}

static void Reap(Worker *worker) {
  siginfo_t info;
  ReapChild(worker->pidfd, &info);
  char text[DECODER_REPLY_SIZE] = "ended unknown";
  if (info.si_code == CLD_EXITED) {
    snprintf(text, sizeof text, "ended exited %d", info.si_status);
  } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    snprintf(text, sizeof text, "ended signal %d", info.si_status);
  }
  if (worker->control >= 0) {
    Reply(worker->control, text, -1);
    close(worker->control);
  }
}

static long long NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void Serve(int listener, pid_t caller, int caller_fd) {
  static Worker workers[kMaxWorkers];
  size_t count = 0;
  long long busy_until = NowMs() + kLingerMs; /* only requests keep the service on */
  Spare spares[kSpares];
  for (size_t i = 0; i < kSpares; ++i) spares[i] = (Spare){-1, -1};
  int spares_work = 1;
  for (;;) {
    size_t ready_spares = 0;
    for (size_t i = 0; i < kSpares; ++i) {
      if (spares[i].channel < 0 && spares_work && listener >= 0 && count + kSpares < kMaxWorkers) {
        MakeSpare(&spares[i], listener, caller);
      }
      ready_spares += spares[i].channel >= 0;
    }
    struct pollfd watched[2 + 2 * kSpares + 2 * kMaxWorkers];
    /* The spares take requests where there are some; only without them does the service. */
    watched[0] = (struct pollfd){ready_spares == 0 ? listener : -1, POLLIN, 0};
    watched[1] = (struct pollfd){caller_fd, POLLIN, 0};
    for (size_t i = 0; i < kSpares; ++i) {
      const int present = spares[i].channel >= 0;
      watched[2 + 2 * i] = (struct pollfd){spares[i].channel, POLLIN, 0};
      watched[3 + 2 * i] = (struct pollfd){present ? spares[i].pidfd : -1, POLLIN, 0};
    }
    const size_t first_worker = 2 + 2 * kSpares;
    for (size_t i = 0; i < count; ++i) {
      watched[first_worker + 2 * i] = (struct pollfd){workers[i].pidfd, POLLIN, 0};
      watched[first_worker + 2 * i + 1] = (struct pollfd){workers[i].control, POLLIN, 0};
    }
    const long long left = busy_until - NowMs();
    if (count == 0 && left <= 0) break; /* no request for kLingerMs */
    int ready = poll(watched, first_worker + 2 * count, count == 0 ? (int)left : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    for (size_t i = count; i-- > 0;) {
      if (watched[first_worker + 2 * i].revents != 0) {
        Reap(&workers[i]);
        workers[i] = workers[--count];
        busy_until = NowMs() + kLingerMs;
      } else if (watched[first_worker + 2 * i + 1].revents != 0) {
        /* The client has gone (or spoke out of turn). It goes once it has the result, so
         * the worker is either done already or working for no one. */
        syscall(SYS_pidfd_send_signal, workers[i].pidfd, SIGKILL, NULL, 0);
        close(workers[i].control);
        workers[i].control = -1;
      }
    }
    for (size_t i = 0; i < kSpares; ++i) {
      if ((watched[2 + 2 * i].revents & POLLIN) != 0 &&
          TakeFromSpare(&spares[i], workers, &count) == 0) {
        busy_until = NowMs() + kLingerMs;
      } else if (watched[2 + 2 * i].revents != 0 || watched[3 + 2 * i].revents != 0) {
        /* A spare that ended before any request will not do better next time. */
        EndSpare(&spares[i]);
        spares_work = 0;
      }
    }
    if (watched[1].revents != 0) {
      /* The caller has ended: no new request, and the service ends with its last worker. */
      if (listener >= 0) close(listener);
      listener = -1;
      for (size_t i = 0; i < kSpares; ++i) EndSpare(&spares[i]);
      if (count == 0) break;
    }
    if (listener >= 0 && (watched[0].revents & POLLIN) != 0) {
      Accept(listener, caller, workers, &count);
    }
  }
  for (size_t i = 0; i < kSpares; ++i) EndSpare(&spares[i]);
}

int decoder_serve(const char *name) {
  /* The caller is waiting for this launcher, so it is still the parent here. */
  const pid_t caller = getppid();
  int caller_fd = PidFd(caller);
  if (caller_fd < 0) return 1;
  int listener = Bind(name);
  int ready[2];
  if (listener < 0 || pipe2(ready, O_CLOEXEC) != 0) {
    const int saved = errno;
    close(caller_fd);
    if (listener >= 0) close(listener);
    return saved == EADDRINUSE ? 0 : 1; /* another thread's launcher was first */
  }
  pid_t service = fork();
  if (service != 0) {
    /* Returns once the service listens, or has failed to. */
    char byte = 0;
    close(ready[1]);
    const int listening = service > 0 && read(ready[0], &byte, 1) == 1;
    return listening ? 0 : 1;
  }
  close(ready[0]);
  /* Holding the caller's folder would keep it from being unmounted. */
  /* Non-blocking: of the spares woken by a connection, those that do not get it go back to
   * waiting on their channel too. */
  if (chdir("/") != 0 || listen(listener, 64) != 0 ||
      fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK) != 0) {
    exit(1);
  }
  decoder_prepare();
  if (write(ready[1], "", 1) != 1) exit(1);
  close(ready[1]);
  Serve(listener, caller, caller_fd);
  exit(0);
}
