/* The decoder as a service for one caller process (see protocol.h).
 *
 * Starting a process costs more than a small archive takes to unpack, so a front-end that
 * finds no service for its process starts one, with its first request: `arclib-decoder --serve
 * -`. That launcher binds the service's name, forks the service and runs the first request
 * itself, so the service is no child the caller has to reap and the first request waits for no
 * second fork. The service loads what a confined decoder could not load, and the codec
 * libraries a worker would otherwise load itself (codecs.c), and forks one worker per later
 * request. The worker sets the request's limits and confinement itself, as a decoder started
 * for that request would, so no two requests ever share a process or a Landlock domain. To keep
 * the fork, the page faults and the seccomp filter out of a request's way, kSpares workers (the
 * spares) are forked, mapped and filtered ahead, while the last request is still at work, and
 * take the next requests straight from the socket.
 *
 * It serves its caller's process alone (the peer's pid and uid at connect), stops a worker
 * whose client went away, and ends when its caller ends or after kLingerMs with nothing to
 * do. It keeps nothing of a request once the worker is reaped. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "decoder/codecs.h"
#include "decoder/decoder.h"
#include "decoder/protocol.h"
#include "decoder/test_hooks.h"
#include "frontend/publish_posix.h"

enum { kMaxWorkers = 64, kSpares = 2, kLingerMs = 2000, kMaxStrings = 32 };

#ifndef P_PIDFD
#define P_PIDFD 3
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_READ 22
#define MADV_POPULATE_WRITE 23
#endif

/* A request at work, and after it until its client is done with the staging folder. */
typedef struct Worker {
  int control;     /* the request's connection; -1 once its client has gone */
  int pidfd;       /* -1 once reaped */
  int destination; /* where the staging folder is; -1 to probe */
  FrontendStaging staging;
  int client_done; /* the client said "done": the staging folder is its to remove */
  int launcher;    /* the service's launcher, its parent, which runs the first request */
} Worker;

/* What the answers to the caller carry: the caller knows it, no one else. */
static char service_proof[24];

static int PidFd(pid_t pid) { return (int)syscall(SYS_pidfd_open, pid, 0); }

/* Binds NAME, which only one launcher can do. */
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
  /* The spare's own end of the channel, held here too until the spare has handed its request
   * over: the spare gives up its end as it turns worker, and the release of a UNIX socket while
   * one (the connection) is in flight would schedule the kernel's AF_UNIX garbage collector,
   * which mostly runs on the new worker's processor. */
  int far;
} Spare;

typedef struct Request {
  char text[DECODER_REQUEST_SIZE];
  char *strings[kMaxStrings + 1];
  size_t count;
  int result_fd, folder_fd, destination_fd;
  int parent_fd, staging_fd; /* the destination and the staging folder holding destination_fd */
  const char *staging_name;
} Request;

/* One message: NUL-ended strings and the two descriptors. */
static int Receive(int control, Request *request) {
  int fds[5];
  const ssize_t got = decoder_receive_message(control, request->text, sizeof request->text, fds, 5);
  request->result_fd = fds[0];
  request->folder_fd = fds[1];
  request->destination_fd = fds[2];
  request->parent_fd = fds[3];
  request->staging_fd = fds[4];
  request->staging_name = NULL;
  if (got <= 0 || request->folder_fd < 0 || request->text[got - 1] != '\0') return -1;
  request->count = 0;
  for (char *at = request->text; at < request->text + got; at += strlen(at) + 1) {
    if (request->count == kMaxStrings) return -1;
    if (request->count >= DECODER_ARGUMENT_COUNT && strchr(at, '=') == NULL) {
      request->staging_name = at;
    }
    request->strings[request->count++] = at;
  }
  request->strings[request->count] = NULL;
  /* A staging folder comes whole or not at all. */
  if ((request->staging_name != NULL) != (request->staging_fd >= 0)) return -1;
  return request->count >= DECODER_ARGUMENT_COUNT ? 0 : -1;
}

static void CloseRequest(Request *request) {
  const int fds[] = {request->result_fd, request->folder_fd, request->destination_fd,
                     request->parent_fd, request->staging_fd};
  for (size_t i = 0; i < sizeof fds / sizeof fds[0]; ++i) {
    if (fds[i] >= 0) close(fds[i]);
  }
}

static void ClearRequest(Request *request) {
  request->result_fd = request->folder_fd = request->destination_fd = -1;
  request->parent_fd = request->staging_fd = -1;
}

/* The slot of a request at work, with the staging folder the service removes should its client
 * end before it is done with it. The descriptors are the request's: they are taken. */
static Worker NewWorker(int control, int pidfd, Request *request) {
  Worker worker = {
      .control = control, .pidfd = pidfd, .destination = -1, .staging = {.folder = -1, .root = -1}};
  if (request->staging_name != NULL) {
    worker.destination = request->parent_fd;
    worker.staging.folder = request->staging_fd;
    worker.staging.root = request->destination_fd;
    const size_t length = strnlen(request->staging_name, sizeof worker.staging.name - 1);
    memcpy(worker.staging.name, request->staging_name, length);
    worker.staging.name[length] = '\0';
    request->parent_fd = request->staging_fd = request->destination_fd = -1;
  }
  return worker;
}

/* The slot's end: the staging folder is removed unless the client said it was done. */
static void EndWorker(Worker *worker) {
  if (worker->control >= 0) close(worker->control);
  if (worker->destination >= 0) {
    if (!worker->client_done) {
      frontend_remove_staging(worker->destination, &worker->staging);
    } else {
      close(worker->staging.folder);
      close(worker->staging.root);
    }
    close(worker->destination);
  }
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

static void Populate(uintptr_t start, uintptr_t end, int advice) {
  /* Where the kernel has no MADV_POPULATE_* (before 5.14), the pages come as before. */
  if (start < end) madvise((void *)start, end - start, advice);
}

/* Maps every page of the program and its libraries ahead, breaking the sharing of the writable
 * ones with the service: a forked process would otherwise fault them in one at a time, in the
 * time of its request. The part of a writable segment that was made read-only after relocation
 * (PT_GNU_RELRO) is only read: asking to write it fails. */
static int PopulateObject(struct dl_phdr_info *info, size_t size, void *unused) {
  (void)size;
  (void)unused;
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  uintptr_t relro_start = 0, relro_end = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
    if (segment->p_type != PT_GNU_RELRO) continue;
    /* As the loader protects it: whole pages from its start, up to the page its end is in. */
    relro_start = (info->dlpi_addr + segment->p_vaddr) & ~(page - 1);
    relro_end = (info->dlpi_addr + segment->p_vaddr + segment->p_memsz) & ~(page - 1);
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
    if (segment->p_type != PT_LOAD) continue;
    const uintptr_t start = (info->dlpi_addr + segment->p_vaddr) & ~(page - 1);
    const uintptr_t end =
        (info->dlpi_addr + segment->p_vaddr + segment->p_memsz + page - 1) & ~(page - 1);
    if ((segment->p_flags & PF_W) == 0) {
      Populate(start, end, MADV_POPULATE_READ);
      continue;
    }
    const uintptr_t low = relro_start < start ? start : relro_start > end ? end : relro_start;
    const uintptr_t high = relro_end < low ? low : relro_end > end ? end : relro_end;
    Populate(start, low, MADV_POPULATE_WRITE);
    Populate(low, high, MADV_POPULATE_READ);
    Populate(high, end, MADV_POPULATE_WRITE);
  }
  return 0;
}

/* The service's user, asked once. */
static uid_t service_user;

/* Whether the connection is the caller's: a stranger is refused unheard. */
static int FromCaller(int control, pid_t caller) {
  struct ucred peer;
  socklen_t size = sizeof peer;
  return getsockopt(control, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == caller &&
         peer.uid == service_user;
}

/* The spare: its pages mapped and its filter set before any request, it takes the next request
 * itself, from the listening socket, answers the caller and hands the connection to the service,
 * which reaps it and makes the next spare meanwhile. It ends when its channel does. */
static void RunSpare(int listener, int channel, pid_t caller) {
  const pid_t pid = getpid();
  const int self = PidFd(pid);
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
    ClearRequest(&request);
    if (!FromCaller(control, caller) || Receive(control, &request) != 0) {
      CloseRequest(&request);
      close(control);
      continue;
    }
    char text[DECODER_REPLY_SIZE];
    snprintf(text, sizeof text, "started %d %s", (int)pid, service_proof);
    Reply(control, text, self);
    /* The service keeps the connection, and the staging folder to remove if need be. */
    snprintf(text, sizeof text, "taken %s", request.staging_name ? request.staging_name : "");
    const int handed[4] = {control, request.destination_fd, request.parent_fd, request.staging_fd};
    (void)decoder_send_message(channel, text, strlen(text), handed,
                               request.staging_name != NULL ? 4 : 1);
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
  int pidfd = pid > 0 ? PidFd(pid) : -1;
  if (pidfd < 0) {
    close(ends[0]);
    close(ends[1]);
    if (pid > 0) waitpid(pid, NULL, 0); /* it ends at its channel's end */
    return;
  }
  *spare = (Spare){pidfd, ends[0], ends[1]};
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
  close(spare->far);
  spare->channel = spare->far = -1;
  siginfo_t info;
  ReapChild(spare->pidfd, &info);
}

/* The spare has taken a request: it is a worker now, and its connection comes here. */
static int TakeFromSpare(Spare *spare, Worker *workers, size_t *count) {
  char text[DECODER_REPLY_SIZE];
  int fds[4];
  const ssize_t got = decoder_receive_message(spare->channel, text, sizeof text - 1, fds, 4);
  if (got <= 0 || fds[0] < 0) {
    for (size_t i = 0; i < 4; ++i) {
      if (fds[i] >= 0) close(fds[i]);
    }
    return -1;
  }
  text[got] = '\0';
  close(spare->channel);
  close(spare->far);
  spare->channel = spare->far = -1;
  Request handed = {.destination_fd = fds[1],
                    .parent_fd = fds[2],
                    .staging_fd = fds[3],
                    .staging_name = fds[3] >= 0 && got > 6 ? text + 6 : NULL};
  workers[(*count)++] = NewWorker(fds[0], spare->pidfd, &handed);
  if (handed.staging_name == NULL) {
    for (size_t i = 1; i < 4; ++i) {
      if (fds[i] >= 0) close(fds[i]);
    }
  }
  return 0;
}

/* Forks a worker for the request received on `control` and answers the caller with its pid and
 * pidfd; "refused" when it cannot. The slot takes the connection either way it is used. */
static void StartWorker(int control, Request *request, Worker *workers, size_t *count) {
  pid_t pid = -1;
  int pidfd = -1;
  if (*count < kMaxWorkers) {
    pid = fork();
    if (pid == 0) {
      close(control);
      RunWorker(request);
    }
    pidfd = pid > 0 ? PidFd(pid) : -1;
    if (pid > 0 && pidfd < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, NULL, 0);
      pid = -1;
    }
  }
  if (pid <= 0) {
    CloseRequest(request);
    Reply(control, "refused", -1);
    close(control);
    return;
  }
  workers[*count] = NewWorker(control, pidfd, request);
  CloseRequest(request);
  char text[DECODER_REPLY_SIZE];
  snprintf(text, sizeof text, "started %d %s", (int)pid, service_proof);
  Reply(control, text, pidfd);
  ++*count;
}

/* Without a spare (none can be made), a worker is forked for the request. */
static void Accept(int listener, pid_t caller, Worker *workers, size_t *count) {
  int control = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
  if (control < 0) return;
  struct timeval patience = {1, 0};
  static Request request;
  ClearRequest(&request);
  if (FromCaller(control, caller) &&
      setsockopt(control, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience) == 0 &&
      Receive(control, &request) == 0) {
    StartWorker(control, &request, workers, count);
    return;
  }
  CloseRequest(&request);
  Reply(control, "refused", -1);
  close(control);
}

/* Reaps the worker; its slot stays while its client may still be publishing. */
static void Reap(Worker *worker) {
  siginfo_t info;
  ReapChild(worker->pidfd, &info);
  worker->pidfd = -1;
  char text[DECODER_REPLY_SIZE] = "ended unknown";
  if (info.si_code == CLD_EXITED) {
    snprintf(text, sizeof text, "ended exited %d", info.si_status);
  } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    snprintf(text, sizeof text, "ended signal %d", info.si_status);
  }
  if (worker->control >= 0) {
    Reply(worker->control, text, -1);
    if (worker->destination >= 0) return;
    close(worker->control);
    worker->control = -1;
  }
}

/* The client spoke: "done" once it has removed the staging folder, or nothing at its end. */
static void Hear(Worker *worker) {
  char text[8] = "";
  int none;
  ssize_t got = decoder_receive_message(worker->control, text, sizeof text - 1, &none, 1);
  /* A client that closed with the service's "ended" still unread leaves ECONNRESET, told once
   * before the messages it sent: its "done" is still there. */
  if (got < 0 && errno == ECONNRESET) {
    got = decoder_receive_message(worker->control, text, sizeof text - 1, &none, 1);
  }
  if (none >= 0) close(none);
  worker->client_done = got == 4 && memcmp(text, "done", 4) == 0;
  close(worker->control);
  worker->control = -1;
}

static long long NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* The service is forked onto its parent's processor, where it would take the processor from the
 * launcher at the next tick (the launcher has used its time slice by then): so it is moved to the
 * others at once, and given its whole set back once the launcher has ended (the launcher has
 * moved it by then, or never will). Its workers for other requests meanwhile keep off the
 * launcher's processor too. */
static cpu_set_t service_processors;
static int service_moved;

static pid_t ForkElsewhere(void) {
  cpu_set_t others;
  const int here = sched_getcpu();
  const int move = here >= 0 && sched_getaffinity(0, sizeof others, &others) == 0 &&
                   CPU_ISSET(here, &others) && CPU_COUNT(&others) > 1;
  service_processors = others;
  const pid_t pid = fork();
  if (pid == 0) service_moved = move;
  if (pid > 0 && move) {
    CPU_CLR(here, &others);
    sched_setaffinity(pid, sizeof others, &others);
  }
  return pid;
}

static void ReturnProcessors(void) {
  if (!service_moved) return;
  service_moved = 0;
  sched_setaffinity(0, sizeof service_processors, &service_processors);
}

/* Whether the launcher is still at the first request: the service then keeps out of its way on
 * the processor (no spares forked, nothing loaded), for it may well share one with it. */
static int LauncherAtWork(const Worker *workers, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (workers[i].launcher && workers[i].pidfd >= 0) return 1;
  }
  return 0;
}

static void Serve(int listener, pid_t caller, int caller_fd, Worker *workers, size_t count) {
  long long busy_until = NowMs() + kLingerMs; /* only requests keep the service on */
  Spare spares[kSpares];
  for (size_t i = 0; i < kSpares; ++i) spares[i] = (Spare){-1, -1, -1};
  int spares_work = 1;
  for (;;) {
    size_t ready_spares = 0;
    const int launcher_at_work = LauncherAtWork(workers, count);
    if (!launcher_at_work) ReturnProcessors();
    const int spares_due =
        spares_work && listener >= 0 && count + kSpares < kMaxWorkers && !launcher_at_work;
    for (size_t i = 0; i < kSpares; ++i) {
      if (spares[i].channel < 0 && spares_due) {
        decoder_prepare();
        decoder_codecs_load_all();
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
    /* No request for kLingerMs; or without a name, the first request was all there was. */
    if (count == 0 && (left <= 0 || listener < 0)) break;
    int ready = poll(watched, first_worker + 2 * count, count == 0 ? (int)left : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    for (size_t i = count; i-- > 0;) {
      Worker *worker = &workers[i];
      if (worker->pidfd >= 0 && watched[first_worker + 2 * i].revents != 0) {
        Reap(worker);
        busy_until = NowMs() + kLingerMs;
      } else if (watched[first_worker + 2 * i + 1].revents != 0) {
        /* The client is done, or has gone. Either way it has had the result, or will never,
         * so the worker is done already or working for no one. */
        if (worker->pidfd >= 0) syscall(SYS_pidfd_send_signal, worker->pidfd, SIGKILL, NULL, 0);
        Hear(worker);
      }
      if (worker->pidfd < 0 && worker->control < 0) {
        EndWorker(worker);
        workers[i] = workers[--count];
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

int decoder_serve(const char *name, const char *proof, int first) {
  snprintf(service_proof, sizeof service_proof, "%s", proof);
  service_user = geteuid();
  /* Another thread's service may hold the name already: this one then serves the first request
   * alone, and ends with it. */
  int listener = Bind(name);
  static Request request;
  ClearRequest(&request);
  const int taken = Receive(first, &request) == 0;
  /* The launcher is the caller's child: its parent is the caller, unless the caller has ended
   * already (the service then only removes the first request's staging folder). The parent is
   * asked again once its pidfd is open, so that the pidfd is the caller's. */
  const char *parent = getenv(DECODER_PARENT_VARIABLE);
  const pid_t caller = getppid();
  int caller_fd = taken && decoder_test_fault(request.strings[2] /* the archive */, "caller-pidfd")
                      ? -1
                      : PidFd(caller);
  const int caller_alive = parent != NULL && (pid_t)strtol(parent, NULL, 10) == getppid();
  if (!caller_alive && caller_fd >= 0) {
    close(caller_fd);
    caller_fd = -1;
  }
  /* A caller that is there but cannot be watched gets no service: told that the request was not
   * taken, it runs a decoder of its own in the same staging folder, which a service would remove
   * once the caller let go of the connection. */
  const int unwatched = caller_alive && caller_fd < 0;
  /* The launcher runs the first request itself, with no second fork and no process to wake in
   * its way: it is the caller's child, reaped by the caller as a decoder of its own would be, and
   * ends with the caller. The service it forks keeps the request's connection and staging folder
   * to remove should the caller end first, and watches the launcher through its pidfd (a
   * confined worker can neither trace nor signal it: see seccomp.c and landlock.c). */
  const int self = taken ? PidFd(getpid()) : -1;
  /* Listening from here on, so that the caller's next request is never refused for a service that
   * has yet to run; the service listens again, which makes it the peer its clients see. */
  if (listener >= 0 && listen(listener, 64) != 0) {
    close(listener);
    listener = -1;
  }
  const pid_t service = !unwatched && (!taken || self >= 0) ? ForkElsewhere() : -1;
  if (service != 0) {
    if (!taken) return DECODER_NOT_TAKEN;
    if (caller_fd < 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != caller) {
      _exit(DECODER_NOT_TAKEN);
    }
    RunWorker(&request);
  }
  /* Holding the caller's folder would keep it from being unmounted. */
  if (chdir("/") != 0) exit(1);
  static Worker workers[kMaxWorkers];
  size_t count = 0;
  if (taken) {
    workers[count] = NewWorker(first, self, &request);
    workers[count++].launcher = 1;
  } else {
    close(first);
  }
  CloseRequest(&request);
  if (caller_fd < 0) {
    if (listener >= 0) close(listener);
    listener = -1;
  }
  /* Non-blocking: of the spares woken by a connection, those that do not get it go back to
   * waiting on their channel too. */
  if (listener >= 0 && (listen(listener, 64) != 0 ||
                        fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK) != 0)) {
    close(listener);
    listener = -1;
  }
  Serve(listener, caller, caller_fd, workers, count);
  exit(0);
}
