/* The Linux front-end: each request runs in a confined arclib-decoder process found beside
 * this library, forked for it by this process's decoder service (decoder/service.c), or the
 * service's launcher for the request that starts the service, or, when the service cannot take
 * it, started here. The caller's process is never touched beyond a pipe and a child: the child
 * is started by frontend_spawn (no fork of a caller that may run threads: see spawn_posix.c),
 * gets a clean environment and descriptors 0 to 2 on /dev/null plus the result pipe, and is
 * always reaped.
 *
 * Limits, read from the environment at each request (0 switches a limit off):
 *   ARCLIB_DECODER_MEMORY_MB    address space of the decoder, default 1024
 *   ARCLIB_DECODER_CPU_SECONDS  CPU time, default 300
 *   ARCLIB_DECODER_IDLE_SECONDS stopped after this long with no CPU use and no I/O, default 60
 *   ARCLIB_DECODER_OPEN_FILES   open descriptors, default 256
 *   ARCLIB_DECODER_LANDLOCK=0 / ARCLIB_DECODER_SECCOMP=0 turn that confinement off.
 *   ARCLIB_DECODER_LANDLOCK_ABI=N uses Landlock's ABI N at most (for tests).
 *   ARCLIB_DECODER_SERVICE=0    a decoder started for each request, no service.
 * The decoder's environment holds only the core's ARCLIB_DISK_RESERVE and ARCLIB_THREADS, TZ,
 * and *SAN_OPTIONS. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/archiver.h"
#include "decoder/confine.h"
#include "decoder/protocol.h"
#include "frontend/destination_posix.h"
#include "frontend/frontend.h"
#include "frontend/frontend_posix.h"
#include "frontend/interrupt_posix.h"
#include "frontend/publish_posix.h"

enum { kCannotRead = 0x8002, kWriteFailed = 0x8005, kInternal = 0x8007, kTickMs = 100 };

extern char **environ;

typedef struct Settings {
  unsigned long memory_mb, cpu_seconds, idle_seconds, open_files;
  char switches[8]; /* 'l' and its ABI, 's', 'm', 'p' */
} Settings;

static unsigned long Setting(const char *name, unsigned long otherwise) {
  const char *text = getenv(name);
  if (text == NULL || text[0] < '0' || text[0] > '9') return otherwise;
  char *end;
  unsigned long value = strtoul(text, &end, 10);
  return *end == '\0' ? value : otherwise;
}

static void ReadSettings(Settings *settings) {
  settings->memory_mb = Setting("ARCLIB_DECODER_MEMORY_MB", 1024);
  settings->cpu_seconds = Setting("ARCLIB_DECODER_CPU_SECONDS", 300);
  settings->idle_seconds = Setting("ARCLIB_DECODER_IDLE_SECONDS", 60);
  settings->open_files = Setting("ARCLIB_DECODER_OPEN_FILES", 256);
  char *out = settings->switches;
  if (Setting("ARCLIB_DECODER_LANDLOCK", 1) != 0) {
    *out++ = 'l';
    /* For tests: the highest Landlock ABI used, so each one's guarantees can be tried. */
    const unsigned long abi = Setting("ARCLIB_DECODER_LANDLOCK_ABI", 0);
    if (abi > 0 && abi < 100) out += snprintf(out, 3, "%lu", abi);
  }
  if (Setting("ARCLIB_DECODER_SECCOMP", 1) != 0) *out++ = 's';
  if (out == settings->switches) *out++ = '-';
  *out = '\0';
}

static void SetMessage(char *message, uint32_t size, const char *text) {
  if (message != NULL && size > 0) snprintf(message, size, "%s", text);
}

/* The decoder lies beside the library holding this code. */
static int DecoderPath(char *path, size_t size) {
  Dl_info info;
  if (dladdr((void *)&frontend_extract, &info) == 0 || info.dli_fname == NULL) return -1;
  const char *slash = strrchr(info.dli_fname, '/');
  size_t folder = slash != NULL ? (size_t)(slash - info.dli_fname) : 1;
  const char *base = slash != NULL ? info.dli_fname : ".";
  int length = snprintf(path, size, "%.*s/%s", (int)folder, base, DECODER_PROGRAM);
  return length > 0 && (size_t)length < size ? 0 : -1;
}

/* All the decoder inherits of the caller's environment: the core's disk reserve and thread
 * count, the time zone, and the sanitizers' settings. */
static int Inherited(const char *entry) {
  const char *equals = strchr(entry, '=');
  if (equals == NULL) return 0;
  const size_t length = (size_t)(equals - entry);
  static const char kReserve[] = ARCHIVER_RESERVE_VARIABLE;
  static const char kThreads[] = ARCHIVER_THREADS_VARIABLE;
  static const char kSanitizer[] = "SAN_OPTIONS";
  if (length == sizeof kReserve - 1 && memcmp(entry, kReserve, length) == 0) return 1;
  if (length == sizeof kThreads - 1 && memcmp(entry, kThreads, length) == 0) return 1;
  if (length == 2 && memcmp(entry, "TZ", 2) == 0) return 1; /* members' local times */
  return length > sizeof kSanitizer - 1 &&
         memcmp(equals - (sizeof kSanitizer - 1), kSanitizer, sizeof kSanitizer - 1) == 0;
}

void frontend_decoder_environment(char **out, size_t size) {
  size_t count = 0;
  for (char **entry = environ; entry != NULL && *entry != NULL && count + 1 < size; ++entry) {
    if (Inherited(*entry)) out[count++] = *entry;
  }
  out[count] = NULL;
}

/* CPU ticks plus bytes read and written: what changes while the decoder gets anywhere.
 * -1 when /proc cannot tell, which counts as progress. */
static long long Activity(pid_t pid) {
  char path[64], text[1024];
  long long total = 0;
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE *stat = fopen(path, "re");
  if (stat == NULL) return -1;
  size_t got = fread(text, 1, sizeof text - 1, stat);
  fclose(stat);
  text[got] = '\0';
  const char *fields = strrchr(text, ')');
  unsigned long long user = 0, system = 0;
  if (fields == NULL || sscanf(fields, ") %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                               &user, &system) != 2) {
    return -1;
  }
  total = (long long)(user + system);
  snprintf(path, sizeof path, "/proc/%d/io", (int)pid);
  FILE *io = fopen(path, "re");
  if (io != NULL) {
    unsigned long long rchar = 0, wchar = 0;
    if (fscanf(io, "rchar: %llu\nwchar: %llu", &rchar, &wchar) == 2) {
      total += (long long)(rchar + wchar);
    }
    fclose(io);
  }
  return total;
}

typedef struct Outcome {
  char text[DECODER_RECORD_SIZE + DECODER_MESSAGE_SIZE + 16];
  size_t length;
  int status;      /* from waitpid; -1 when the caller's SIGCHLD handling took it */
  int stalled;     /* stopped here for making no progress */
  int interrupted; /* stopped here for a signal that ends the caller */
  /* The caller's watch (NULL: none): member records, progress and the cancel flag. */
  ArcExtractOptions *options;
  long long archive_size;
  long long watched_ms; /* when the progress was last told */
  int cancelled;        /* stopped here for the caller's cancel flag */
  int password_asked;   /* the caller was asked for the password */
} Outcome;

/* The bytes the decoder has read, which is mostly the archive: /proc's count, -1 unknown. */
static long long BytesRead(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/io", (int)pid);
  FILE *io = fopen(path, "re");
  if (io == NULL) return -1;
  unsigned long long rchar = 0;
  int known = fscanf(io, "rchar: %llu", &rchar) == 1;
  fclose(io);
  return known ? (long long)rchar : -1;
}

/* Reads what the pipe holds; 1 once it has ended (or the text is full), 0 while it is open. */
static int Drain(int fd, Outcome *outcome) {
  while (outcome->length + 1 < sizeof outcome->text) {
    ssize_t got =
        read(fd, outcome->text + outcome->length, sizeof outcome->text - 1 - outcome->length);
    if (got > 0) {
      outcome->length += (size_t)got;
      if (outcome->options != NULL) {
        frontend_take_records(outcome->text, &outcome->length, outcome->options, fd,
                              &outcome->password_asked);
      }
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return got == 0;
    }
  }
  return 1;
}

/* A decoder at work: one started here, or a worker of the service. */
typedef struct Decoder {
  pid_t pid;         /* -1 while not known */
  int pidfd;         /* -1 when there is none */
  int control;       /* the service's connection for a worker, -1 for a child of this process */
  int answered;      /* the service has said which worker took the request */
  int untaken;       /* the service refused it, or ended before any worker had it */
  int launched;      /* the launcher of the service, running the first request: done once
                        its whole result is in, as a worker is */
  const char *proof; /* what the service's answers carry */
} Decoder;

static void StopDecoder(const Decoder *decoder) {
  /* Through the pidfd where there is one: the pid may already be someone else's if the
   * caller's SIGCHLD handling reaped the decoder. */
  if (decoder->pidfd >= 0 &&
      syscall(SYS_pidfd_send_signal, decoder->pidfd, SIGKILL, NULL, 0) == 0) {
    return;
  }
  if (decoder->control < 0 && decoder->pid > 0) kill(decoder->pid, SIGKILL);
}

/* The service's first answer. */
static void ReadAnswer(Decoder *decoder) {
  decoder->answered = 1;
  const int taken =
      frontend_read_answer(decoder->proof, decoder->control, &decoder->pid, &decoder->pidfd);
  if (taken == 0) decoder->untaken = 1;
}

/* The caller's watch at each turn: the progress, and the cancel flag. */
static void Watch(Decoder *decoder, Outcome *outcome) {
  ArcExtractOptions *options = outcome->options;
  if (options == NULL) return;
  /* Stopping the worker takes its pidfd, from the service's answer. */
  if (options->cancel != NULL && *options->cancel != 0 && decoder->control >= 0 &&
      !decoder->answered) {
    ReadAnswer(decoder);
  }
  if (decoder->pid <= 0) return;
  if (options->cancel != NULL && *options->cancel != 0 && !outcome->cancelled) {
    outcome->cancelled = 1;
    StopDecoder(decoder);
  }
  if (options->progress == NULL) return;
  /* At most once a tick: member records may wake the loop many times a millisecond. */
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long now_ms = (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
  if (outcome->watched_ms != 0 && now_ms - outcome->watched_ms < kTickMs) return;
  outcome->watched_ms = now_ms;
  long long done = BytesRead(decoder->pid);
  if (done < 0) return;
  if (outcome->archive_size > 0 && done > outcome->archive_size) done = outcome->archive_size;
  options->progress(options->context, (uint64_t)done,
                    outcome->archive_size > 0 ? (uint64_t)outcome->archive_size : 0);
}

/* The exit status of a decoder that has ended: -1 when it cannot be told. */
static int ExitStatus(const Decoder *decoder) {
  if (decoder->control >= 0) return frontend_service_status(decoder->control);
  int status = -1;
  while (decoder->pid > 0 && waitpid(decoder->pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

/* A whole result: the decoder writes it in one piece, as the last thing it does. */
static int HasResult(const Outcome *outcome) {
  size_t digits = 0;
  while (digits < outcome->length && outcome->text[digits] >= '0' && outcome->text[digits] <= '9') {
    ++digits;
  }
  return digits > 0 && digits < outcome->length && outcome->text[digits] == ' ';
}

/* Waits for the decoder to end, reading its result, and stops it when it stalls. A worker of
 * the service is done once its whole result is in: the service reaps it, and its exit status
 * matters only to tell why there is none. A pipe that ends with no result before the service
 * has named a worker was held by none: the request was not taken. */
static void Await(Decoder *decoder, int result_fd, unsigned long idle_seconds, Outcome *outcome) {
  fcntl(result_fd, F_SETFL, O_NONBLOCK);
  long long last_activity = -2;
  unsigned long idle_ms = 0;
  int pipe_open = 1, ticked = 0;
  for (;;) {
    /* The service answers before its worker starts: the answer is read once the pipe has ended,
     * or from the first tick on (for the watch), and waking for it alone would cost a request a
     * hand-over. */
    struct pollfd watched[3] = {{pipe_open ? result_fd : -1, POLLIN, 0},
                                {decoder->pidfd, POLLIN, 0},
                                {decoder->answered || !ticked ? -1 : decoder->control, POLLIN, 0}};
    int ready = poll(watched, 3, kTickMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0) ticked = 1;
    if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP)) != 0) {
      pipe_open = !Drain(result_fd, outcome);
    }
    if (ready > 0 && watched[2].revents != 0) ReadAnswer(decoder);
    Watch(decoder, outcome);
    if (decoder->untaken) return;
    if (decoder->launched && !pipe_open && HasResult(outcome)) return;
    if (ready > 0 && (watched[1].revents & POLLIN) != 0) break;
    if (decoder->control >= 0 && !pipe_open) {
      if (HasResult(outcome)) return;
      if (!decoder->answered) ReadAnswer(decoder);
      if (decoder->pid < 0) {
        decoder->untaken = outcome->length == 0;
        if (decoder->untaken) return;
        break;
      }
    }
    if (decoder->pidfd < 0 && decoder->control < 0 && decoder->pid > 0) {
      /* No pidfd (kernels before 5.3): ask at each turn. A caller's SIGCHLD handling may
       * have reaped the decoder already (ECHILD). */
      pid_t done = waitpid(decoder->pid, &outcome->status, WNOHANG);
      if (done == decoder->pid || (done < 0 && errno == ECHILD)) {
        if (done < 0) outcome->status = -1;
        Drain(result_fd, outcome);
        return;
      }
    }
    if (frontend_interrupted() != 0 && !outcome->interrupted) {
      outcome->interrupted = frontend_interrupted();
      if (decoder->control >= 0 && !decoder->answered) ReadAnswer(decoder);
      StopDecoder(decoder);
      if (decoder->untaken) return;
    }
    if (ready == 0 && idle_seconds != 0 && decoder->pid > 0) {
      long long activity = Activity(decoder->pid);
      idle_ms = activity >= 0 && activity == last_activity ? idle_ms + kTickMs : 0;
      last_activity = activity;
      if (idle_ms >= idle_seconds * 1000) {
        outcome->stalled = 1;
        StopDecoder(decoder);
        idle_ms = 0;
      }
    }
  }
  Drain(result_fd, outcome);
  outcome->status = ExitStatus(decoder);
}

static int Interpret(const Outcome *outcome, const Settings *settings, char *message,
                     uint32_t message_size) {
  char text[DECODER_MESSAGE_SIZE + 64];
  const int status = outcome->status;
  if (outcome->interrupted) {
    snprintf(text, sizeof text, "interrupted (signal %d)", outcome->interrupted);
    SetMessage(message, message_size, text);
    return kInternal;
  }
  if (outcome->cancelled) {
    SetMessage(message, message_size, "cancelled");
    return kInternal;
  }
  if (outcome->stalled) {
    snprintf(text, sizeof text, "stopped: no progress for %lu s", settings->idle_seconds);
    SetMessage(message, message_size, text);
    return kCannotRead;
  }
  if (status != -1 && WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    if (signal_number == SIGXCPU) {
      snprintf(text, sizeof text, "stopped: more than %lu s of CPU time", settings->cpu_seconds);
      SetMessage(message, message_size, text);
      return kCannotRead;
    }
    snprintf(text, sizeof text, "the decoder %s (signal %d)",
             signal_number == SIGKILL ? "was killed" : "crashed", signal_number);
    SetMessage(message, message_size, text);
    return kInternal;
  }
  char copy[sizeof outcome->text];
  memcpy(copy, outcome->text, outcome->length);
  copy[outcome->length] = '\0';
  char *rest;
  long code = strtol(copy, &rest, 10);
  if ((status != -1 && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) || rest == copy ||
      *rest != ' ' || code < 0 || code > 0xffff) {
    SetMessage(message, message_size, "the decoder ended without a result");
    return kInternal;
  }
  SetMessage(message, message_size, rest + 1);
  return (int)code;
}

/* The result pipe; a socket pair when the decoder may ask back (a password). [0] is ours. */
static int ResultChannel(int two_way, int fds[2]) {
  return two_way ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : pipe2(fds, O_CLOEXEC);
}

_Static_assert(ARC_EXISTING_SKIP == ARCHIVER_EXISTING_SKIP &&
                   ARC_EXISTING_RENAME == ARCHIVER_EXISTING_RENAME &&
                   ARC_EXISTING_OVERWRITE == ARCHIVER_EXISTING_OVERWRITE,
               "the options record's choices are the core's");

/* The caller's choice for names that exist, and the note when members were left out. */
static int PublishChoosing(int into, int tree, bool settled, ArcExtractOptions *options,
                           char *message, size_t size) {
  unsigned long skipped = 0;
  const int existing = options != NULL ? (int)options->existing : (int)ARC_EXISTING_REFUSE;
  const int result = frontend_publish_tree(into, tree, existing, settled, &skipped, message, size);
  if (options != NULL && skipped > 0) {
    options->skipped = (uint32_t)skipped;
    options->notes |= ARC_NOTE_SKIPPED;
  }
  return result;
}

/* What a request leaves its caller once the result is in. */
typedef struct Ending {
  /* The connection of the service's worker that took it: the caller says "done" on it when the
   * staging folder is gone, and the service removes the folder when the caller ends without. */
  int control;
  int pidfd;       /* that worker's, to tell whether it has ended */
  pid_t launcher;  /* a launcher that ran the request, to reap once the request is done */
  bool reaped;     /* a decoder of this process's own, ended and reaped */
  bool filtered;   /* it ran under the seccomp filter: it started no process */
  bool landlocked; /* under Landlock, whose rule S is */
} Ending;

/* Whether the decoder runs under the seccomp filter (sanitized decoders keep none), and under
 * Landlock, which it applies wherever the kernel has it or fails the request. */
static bool Filtered(const Settings *settings) {
  return strchr(settings->switches, 's') != NULL && !DECODER_SANITIZED;
}

static bool Landlocked(const Settings *settings) {
  return strchr(settings->switches, 'l') != NULL && decoder_landlock_abi() > 0;
}

/* Whether the decoder has ended and left no process that could still change its staging
 * folder: asked without waiting. */
static bool DecoderGone(const Ending *ending) {
  struct pollfd ended = {ending->pidfd, POLLIN, 0};
  return ending->filtered && (ending->reaped || (ending->pidfd >= 0 && poll(&ended, 1, 0) == 1));
}

static void EndRun(Ending *ending) {
  if (ending->control >= 0) close(ending->control);
  if (ending->pidfd >= 0) close(ending->pidfd);
  frontend_reap_launcher(ending->launcher);
}

/* The service's connection for a request, opened before the request's staging folder is made. */
typedef struct Service {
  int control;    /* -1: no service, a decoder of the caller's own */
  pid_t launcher; /* and its pidfd: the service's launcher, which runs the request (or -1) */
  int pidfd;
  char proof[DECODER_REPLY_SIZE]; /* what the service's answers carry */
} Service;

/* The service takes a request only if it wants the seccomp filter that its workers have before
 * any request: a request that wants none gets a decoder of its own. */
static void OpenService(Service *service) {
  *service = (Service){.control = -1, .launcher = -1, .pidfd = -1};
  char decoder[PATH_MAX];
  Settings settings;
  ReadSettings(&settings);
  if (Setting("ARCLIB_DECODER_SERVICE", 1) != 0 && strchr(settings.switches, 's') != NULL &&
      DecoderPath(decoder, sizeof decoder) == 0) {
    service->control =
        frontend_open_service(decoder, service->proof, &service->launcher, &service->pidfd);
  }
}

static void CloseService(Service *service) {
  if (service->control >= 0) close(service->control);
  if (service->pidfd >= 0) close(service->pidfd);
  frontend_reap_launcher(service->launcher);
  *service = (Service){.control = -1, .launcher = -1, .pidfd = -1};
}

/* Runs the request in a decoder, through `service` where there is one (it is closed here), and
 * returns once its result is in. `folder_fd` is the folder it writes into, `destination_fd` the
 * destination holding its staging folder `staging` (-1 and NULL to probe). */
static int RunDecoder(const char *mode, const char *format_name, const char *archive,
                      const char *destination, int folder_fd, int destination_fd,
                      const FrontendStaging *staging, Service *service, Ending *ending,
                      char *message, uint32_t message_size, ArcExtractOptions *options) {
  *ending = (Ending){.control = -1, .pidfd = -1, .launcher = -1};
  char decoder[PATH_MAX];
  if (!ArchiverReady(message, message_size) || DecoderPath(decoder, sizeof decoder) != 0) {
    CloseService(service);
    return kInternal;
  }
  Settings settings;
  ReadSettings(&settings);
  /* Members are told to a caller that watches; a password is asked back from one that can
   * give it, over a socket in place of the result pipe. */
  const int watched = options != NULL && options->member != NULL;
  const int answers = options != NULL && options->password != NULL;
  if ((watched || answers) && settings.switches[0] == '-') settings.switches[0] = '\0';
  if (watched) strcat(settings.switches, "m");
  if (answers) strcat(settings.switches, "p");
  char limits[3][24];
  snprintf(limits[0], sizeof limits[0], "%lu", settings.memory_mb);
  snprintf(limits[1], sizeof limits[1], "%lu", settings.cpu_seconds);
  snprintf(limits[2], sizeof limits[2], "%lu", settings.open_files);
  char *const argv[DECODER_ARGUMENT_COUNT + 1] = {
      decoder,   (char *)mode, (char *)format_name, (char *)archive,   (char *)destination,
      limits[0], limits[1],    limits[2],           settings.switches, NULL};
  /* For the progress alone. */
  struct stat archive_info;
  const long long archive_size =
      options != NULL && options->progress != NULL && stat(archive, &archive_info) == 0
          ? archive_info.st_size
          : 0;
  Outcome outcome = {.length = 0, .status = -1, .options = options, .archive_size = archive_size};
  int result_pipe[2];
  if (ResultChannel(answers, result_pipe) != 0) {
    CloseService(service);
    SetMessage(message, message_size, "cannot start " DECODER_PROGRAM);
    return kInternal;
  }
  const pid_t launcher = service->launcher;
  int control = service->control;
  if (control >= 0 && frontend_send_request(control, argv + 1, result_pipe[1], folder_fd,
                                            destination_fd, staging) != 0) {
    CloseService(service);
    control = -1;
  }
  if (control >= 0) {
    /* The launcher runs the first request, a child of this process's; a later one goes to a
     * worker of the service. Either way the service has the connection, to remove the staging
     * folder should this process end first. */
    close(result_pipe[1]);
    const int launched = launcher > 0;
    Decoder worker = {.pid = launched ? launcher : -1,
                      .pidfd = launched ? service->pidfd : -1,
                      .control = launched ? -1 : control,
                      .launched = launched,
                      .proof = service->proof};
    Await(&worker, result_pipe[0], settings.idle_seconds, &outcome);
    close(result_pipe[0]);
    const int status = outcome.status;
    if (launched) {
      worker.untaken = outcome.length == 0 && status != -1 && WIFEXITED(status) &&
                       WEXITSTATUS(status) == DECODER_NOT_TAKEN;
    } else if (!worker.untaken && !worker.answered) {
      /* A result counts only from a worker of this process's own service. */
      ReadAnswer(&worker);
    }
    if (!worker.untaken) {
      *ending = (Ending){.control = control,
                         .pidfd = worker.pidfd,
                         .launcher = launched && status == -1 ? launcher : -1,
                         .reaped = launched && status != -1,
                         .filtered = Filtered(&settings),
                         .landlocked = Landlocked(&settings)};
      return Interpret(&outcome, &settings, message, message_size);
    }
    if (worker.pidfd >= 0) close(worker.pidfd);
    close(control);
    outcome =
        (Outcome){.length = 0, .status = -1, .options = options, .archive_size = archive_size};
    if (ResultChannel(answers, result_pipe) != 0) {
      SetMessage(message, message_size, "cannot start " DECODER_PROGRAM);
      return kInternal;
    }
  }
  if (frontend_interrupted() != 0) {
    close(result_pipe[0]);
    close(result_pipe[1]);
    SetMessage(message, message_size, "interrupted");
    return kInternal;
  }
  int error = 0, pidfd = -1;
  Decoder child = {.pid = frontend_spawn(argv, result_pipe[1], folder_fd, &pidfd, &error),
                   .pidfd = pidfd,
                   .control = -1};
  close(result_pipe[1]);
  if (child.pid < 0) {
    close(result_pipe[0]);
    char text[128];
    snprintf(text, sizeof text, "cannot start %s: %s", DECODER_PROGRAM, strerror(error));
    SetMessage(message, message_size, text);
    return kInternal;
  }
  Await(&child, result_pipe[0], settings.idle_seconds, &outcome);
  close(result_pipe[0]);
  if (child.pidfd >= 0) close(child.pidfd);
  *ending = (Ending){.control = -1,
                     .pidfd = -1,
                     .launcher = -1,
                     .reaped = 1,
                     .filtered = Filtered(&settings),
                     .landlocked = Landlocked(&settings)};
  return Interpret(&outcome, &settings, message, message_size);
}

ARCHIVERS_EXPORT int ARC_LIBCALL ArchiverReady(char *message, uint32_t message_size) {
  char decoder[PATH_MAX];
  if (DecoderPath(decoder, sizeof decoder) != 0) {
    SetMessage(message, message_size, "cannot find " DECODER_PROGRAM);
    return 0;
  }
  if (access(decoder, X_OK) != 0) {
    char text[PATH_MAX + 64];
    snprintf(text, sizeof text, "the decoder %s is missing (%s)", decoder, strerror(errno));
    SetMessage(message, message_size, text);
    return 0;
  }
  return 1;
}

/* The decoder writes into a staging folder of its own; what it made is published into the
 * destination here, once it is gone (publish_posix.c). */
int frontend_extract(const char *format_name, const char *archive, const char *destination,
                     char *message, uint32_t message_size) {
  return frontend_extract_watched(format_name, archive, destination, message, message_size, NULL);
}

/* List and test: no destination, nothing written. */
static int Inspect(const char *format_name, const char *archive, char *message,
                   uint32_t message_size, ArcExtractOptions *options) {
  Ending ending;
  Service service;
  OpenService(&service);
  const int result =
      RunDecoder(options->mode == ARC_MODE_LIST ? "list" : "test", format_name, archive, "-", -1,
                 -1, NULL, &service, &ending, message, message_size, options);
  EndRun(&ending);
  return result;
}

static int Extract(const char *format_name, const char *archive, const char *destination,
                   char *message, uint32_t message_size, ArcExtractOptions *options) {
  if (options != NULL && options->mode != ARC_MODE_EXTRACT) {
    return Inspect(format_name, archive, message, message_size, options);
  }
  FrontendDestination folder;
  int result = frontend_open_destination(destination, &folder, message, message_size);
  if (result != 0) return result;
  /* A service that is not there yet starts while the staging folder is made. Should this process
   * end before the request is sent, the service ends with no request and nothing to remove. */
  Service service;
  OpenService(&service);
  FrontendStaging staging;
  if (frontend_make_staging(folder.folder, &staging) != 0) {
    char text[160];
    snprintf(text, sizeof text, "cannot write into the destination: %s", strerror(errno));
    CloseService(&service);
    SetMessage(message, message_size, text);
    frontend_close_destination(&folder, 1);
    return kWriteFailed;
  }
  Ending ending;
  result = RunDecoder("extract", format_name, archive, destination, staging.root, folder.folder,
                      &staging, &service, &ending, message, message_size, options);
  char refusal[DECODER_MESSAGE_SIZE];
  /* What is decided and published is out of the decoder's reach: it has ended, or R is moved
   * out of S, its Landlock rule. Then the tree can change no more, unless Landlock is absent. */
  const bool gone = DecoderGone(&ending);
  int published =
      gone ? 0 : frontend_seal_staging(folder.folder, &staging, refusal, sizeof refusal);
  const bool settled = gone || (published == 0 && ending.landlocked);
  /* -c's folder: only when the archive does not bring its own. */
  int tree = staging.root, into = folder.folder, beside = -1;
  const char *slash = strrchr(destination, '/');
  const char *stem = slash != NULL ? slash + 1 : destination;
  switch (published == 0 && result == 0 && options != NULL && options->one_folder
              ? frontend_one_folder(staging.root, stem)
              : kFrontendNest) {
    case kFrontendOwnFolder:
      tree = openat(staging.root, stem, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      break;
    case kFrontendSingleFile:
      into = beside = openat(folder.folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      break;
    case kFrontendNest:
      break;
  }
  if (tree < 0 || into < 0) {
    tree = staging.root;
    into = folder.folder;
  } else if (tree != staging.root || beside >= 0) {
    options->notes |= ARC_NOTE_ONE_FOLDER;
  }
  if (published == 0) {
    published = PublishChoosing(into, tree, settled, options, refusal, sizeof refusal);
  }
  if (result == 0 && published != 0) {
    result = published;
    SetMessage(message, message_size, refusal);
  }
  if (tree != staging.root) close(tree);
  frontend_remove_staging(folder.folder, &staging);
  /* The file went beside -c's folder, which stays only if something else is in it. */
  if (beside >= 0) {
    unlinkat(beside, stem, AT_REMOVEDIR);
    close(beside);
  }
  if (ending.control >= 0) (void)decoder_send_message(ending.control, "done", 4, NULL, 0);
  EndRun(&ending);
  frontend_close_destination(&folder, result >= 0x8000);
  return result;
}

int frontend_extract_watched(const char *format_name, const char *archive, const char *destination,
                             char *message, uint32_t message_size, ArcExtractOptions *options) {
  frontend_interrupt_begin();
  const int result = Extract(format_name, archive, destination, message, message_size, options);
  frontend_interrupt_end();
  return result;
}

int frontend_probe(const char *format_name, const char *archive) {
  frontend_interrupt_begin();
  Ending ending;
  Service service;
  OpenService(&service);
  const int result = RunDecoder("probe", format_name, archive, "-", -1, -1, NULL, &service, &ending,
                                NULL, 0, NULL);
  EndRun(&ending);
  frontend_interrupt_end();
  return result;
}
