/* arclib-decoder: unpacks one archive for a front-end library, confined (see protocol.h),
 * or serves a caller's requests, one worker each (service.c).
 *
 * Before the archive is read: limits, no_new_privs, Landlock (writes below the destination,
 * reads of the archive, its volumes and the codec libraries' files) and the seccomp allow-list.
 * What the core loads lazily (the UTF-8 locale, the CP932 converter) is loaded first, while it
 * still may be; the codec libraries few archives need are loaded once a member needs one
 * (codecs.c). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "core/archiver.h"
#include "core/archiver_os_posix.h"
#include "core/internal.h"
#include "decoder/codecs.h"
#include "decoder/confine.h"
#include "decoder/decoder.h"
#include "decoder/protocol.h"
#include "decoder/test_hooks.h"

enum { kBadCall = 0x8001, kCannotRead = 0x8002, kInternal = 0x8007, kMaxReadable = 10001 };

/* Set by the build: sanitizers reserve terabytes of address space and stop the world with
 * ptrace, so such a build keeps neither RLIMIT_AS nor the seccomp filter. */
#ifndef DECODER_SANITIZED
#define DECODER_SANITIZED 0
#endif

typedef struct Readable {
  int fds[kMaxReadable];
  size_t count;
} Readable;

static void CloseReadable(Readable *readable) {
  for (size_t i = 0; i < readable->count; ++i) close(readable->fds[i]);
  readable->count = 0;
}

typedef struct Collecting {
  Readable *readable;
  char *message;
  int refused;
} Collecting;

/* A further file is never taken through a link (it could name any file): one that is a link
 * refuses the request. */
static int RefuseLink(const char *path, char *message) {
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
  snprintf(message, DECODER_MESSAGE_SIZE,
           "refused: a further volume is a symbolic link, not read: %s", path);
  return -1;
}

static bool AddReadable(void *context, char *path) {
  Collecting *collecting = context;
  Readable *readable = collecting->readable;
  if (RefuseLink(path, collecting->message) != 0) collecting->refused = 1;
  const int fd = readable->count + 1 < kMaxReadable && !collecting->refused
                     ? open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC)
                     : -1;
  free(path);
  if (fd < 0) return false;
  readable->fds[readable->count++] = fd;
  return true;
}

/* The archive and the further files the core reads with it (the volumes of a RAR set, the
 * cabinets of a CAB set), as far as they are there, each opened once here: the read rules are
 * these files, not paths. The archive is the caller's own path. The RAR set ends at a volume
 * that is not a regular file; one that is a link refuses the request. */
static int CollectReadable(const archiver_format *format, const char *archive, Readable *readable,
                           char *message) {
  readable->count = 0;
  int fd = open(archive, O_PATH | O_CLOEXEC);
  if (fd < 0) return 0; /* the core reports it */
  readable->fds[readable->count++] = fd;
  if (format->set_files == NULL) return 0;
  Collecting collecting = {readable, message, 0};
  format->set_files(archive, AddReadable, &collecting);
  if (!collecting.refused && format->set_files == archiver_rar_set_files &&
      archiver_is_first_rar_volume(archive)) {
    /* The volume after the last one found. */
    char *next = archiver_next_rar_volume(archive);
    for (size_t i = 1; next != NULL && i < readable->count; ++i) {
      char *after = archiver_next_rar_volume(next);
      free(next);
      next = after;
    }
    collecting.refused = next != NULL && RefuseLink(next, message) != 0;
    free(next);
  }
  return collecting.refused ? -1 : 0;
}

/* The result, in one write, and the pipe closed: the caller has it before the process has
 * finished going. */
static int Report(int code, const char *message) {
  char text[DECODER_MESSAGE_SIZE + 16];
  int length = snprintf(text, sizeof text, "%d %s", code, message);
  if (length < 0) return 1;
  if ((size_t)length >= sizeof text) length = (int)sizeof text - 1;
  const int written = write(DECODER_RESULT_FD, text, (size_t)length) == length;
  close(DECODER_RESULT_FD);
  return written ? 0 : 1;
}

void decoder_abandon(int code, const char *message) { _exit(Report(code, message)); }

static int ParseLimit(const char *text, unsigned long *value) {
  char *end;
  errno = 0;
  *value = strtoul(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

/* The UTF-8 locale, the CP932 converter module and the time zone libarchive turns DOS times
 * with, kept loaded for the life of the process (and of the workers a service forks). */
static locale_t preloaded_locale;
static iconv_t preloaded_converters[2];
static int filtered_ahead;

void decoder_prepare(void) {
  if (preloaded_locale != (locale_t)0) return;
  preloaded_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  preloaded_converters[0] = iconv_open("UTF-8", "CP932");
  preloaded_converters[1] = iconv_open("CP932", "UTF-8");
  tzset();
  (void)decoder_landlock_abi();
}

int decoder_filter_ahead(void) {
  if (DECODER_SANITIZED) return 0;
  if (decoder_seccomp(1) != 0) return -1;
  filtered_ahead = 1;
  return 0;
}

/* The switches: 'l' (optionally followed by the highest Landlock ABI to use), 's'. */
static int LandlockCap(const char *switches) {
  const char *l = strchr(switches, 'l');
  return l == NULL ? -1 : (int)strtol(l + 1, NULL, 10);
}

static int Confine(int destination, const char *archive, const archiver_format *format,
                   const DecoderLimits *limits, const char *switches, char *message) {
  DecoderLimits kept = *limits;
  if (DECODER_SANITIZED) kept.memory_mb = 0;
  if (decoder_limit_process(&kept) != 0) {
    snprintf(message, DECODER_MESSAGE_SIZE, "cannot set the decoder's limits: %s", strerror(errno));
    return -1;
  }
  decoder_prepare();
  static Readable readable;
  if (CollectReadable(format, archive, &readable, message) != 0) {
    CloseReadable(&readable);
    return kCannotRead;
  }
  /* The codec libraries, loaded only once a member needs one: their files are readable. One
   * place is kept for the sanitizer's folder below. */
  readable.count += decoder_codecs_find(readable.fds + readable.count,
                                        kMaxReadable - 1 - readable.count, archive);
  const int cap = LandlockCap(switches);
  if (cap >= 0) {
    /* The leak checker of a sanitized build reads /proc/self/task at exit. */
    int task = DECODER_SANITIZED ? open("/proc/self/task", O_PATH | O_CLOEXEC) : -1;
    if (task >= 0) readable.fds[readable.count++] = task;
    int abi = decoder_landlock(destination, readable.fds, readable.count, cap);
    if (abi < 0) {
      snprintf(message, DECODER_MESSAGE_SIZE, "cannot confine the decoder: %s", strerror(errno));
      CloseReadable(&readable);
      return -1;
    }
  }
  CloseReadable(&readable);
  if (strchr(switches, 's') != NULL && !DECODER_SANITIZED && !filtered_ahead &&
      decoder_seccomp(0) != 0) {
    snprintf(message, DECODER_MESSAGE_SIZE, "cannot filter the decoder's calls: %s",
             strerror(errno));
    return -1;
  }
  return 0;
}

/* A member record on the result pipe, for a caller that watches (switch 'm'). */
static void ReportMember(void *context, const char *name) {
  (void)context;
  char record[DECODER_MESSAGE_SIZE + 2];
  int length = snprintf(record, sizeof record, "%c%s", DECODER_MEMBER_MARK, name);
  if (length < 0) return;
  if ((size_t)length >= sizeof record - 1) length = (int)sizeof record - 2;
  record[length++] = '\0';
  /* One write of at most PIPE_BUF bytes: whole, even from several threads at once. */
  (void)!write(DECODER_RESULT_FD, record, (size_t)length);
}

/* A listing record (protocol.h): the name last, cut to fit one write. */
static void ReportListing(void *context, const archiver_listing *member) {
  (void)context;
  char method[32];
  snprintf(method, sizeof method, "%s", member->method[0] != '\0' ? member->method : "-");
  for (char *c = method; *c != '\0'; ++c) {
    if (*c == ' ') *c = '_';
  }
  char when[24] = "-";
  if (member->has_time) snprintf(when, sizeof when, "%lld", (long long)member->modified);
  char record[DECODER_RECORD_SIZE];
  int length = snprintf(record, sizeof record, "%c%lld %lld %s %c %d %s %s", DECODER_LISTING_MARK,
                        (long long)member->size, (long long)member->packed_size, when, member->kind,
                        member->encrypted ? 1 : 0, method, member->name);
  if (length < 0) return;
  if ((size_t)length >= sizeof record - 1) length = (int)sizeof record - 2;
  record[length++] = '\0';
  (void)!write(DECODER_RESULT_FD, record, (size_t)length);
}

/* The password, asked of the caller on the result socket when the first encrypted member is
 * read (switch 'p'). */
static int AskPassword(void *context, char *buffer, size_t size) {
  (void)context;
  const char question[2] = {DECODER_PASSWORD_MARK, '\0'};
  if (write(DECODER_RESULT_FD, question, sizeof question) != (ssize_t)sizeof question) return 0;
  char answer[DECODER_PASSWORD_SIZE + 2];
  size_t got = 0;
  while (got < sizeof answer && (got == 0 || answer[got - 1] != '\0')) {
    ssize_t read_now = read(DECODER_RESULT_FD, answer + got, sizeof answer - got);
    if (read_now < 0 && errno == EINTR) continue;
    if (read_now <= 0) break;
    got += (size_t)read_now;
  }
  const int given = got >= 2 && answer[0] == '1' && answer[got - 1] == '\0';
  if (given) snprintf(buffer, size, "%s", answer + 1);
  explicit_bzero(answer, sizeof answer);
  return given;
}

static const struct {
  const char *name;
  archiver_mode mode;
} kModes[] = {{"extract", ARCHIVER_MODE_EXTRACT},
              {"list", ARCHIVER_MODE_LIST},
              {"test", ARCHIVER_MODE_TEST},
              {"probe", ARCHIVER_MODE_EXTRACT}};

int decoder_run(char *const *args) {
  char message[DECODER_MESSAGE_SIZE] = "";
  DecoderLimits limits;
  const archiver_format *format = archiver_format_named(args[1]);
  if (format == NULL || !ParseLimit(args[4], &limits.memory_mb) ||
      !ParseLimit(args[5], &limits.cpu_seconds) || !ParseLimit(args[6], &limits.open_files)) {
    return Report(kBadCall, "bad decoder call");
  }
  size_t mode = 0;
  while (mode < sizeof kModes / sizeof kModes[0] && strcmp(args[0], kModes[mode].name) != 0) {
    ++mode;
  }
  if (mode == sizeof kModes / sizeof kModes[0]) return Report(kBadCall, "bad decoder call");
  const int extract = mode == 0, probe = strcmp(args[0], "probe") == 0;
  const char *archive = args[2];
  /* The destination is the folder the front-end opened, never its path. */
  archiver_os_folder *destination = NULL;
  if (extract &&
      archiver_os_folder_from_fd(DECODER_DESTINATION_FD, &destination) != ARCHIVER_OS_OK) {
    return Report(kBadCall, "bad decoder call: no destination folder");
  }
  /* The time zone is read while /etc/localtime can still be opened: confined, the C library
   * would try it again for each member's time and fall back to UTC. Named in TZ, it is not
   * looked at again at all, which keeps the threads from queueing on the time-zone lock. */
  setenv("TZ", ":/etc/localtime", 0);
  tzset();
  /* The Landlock rule is the destination's parent, the staging folder made for the request: the
   * front-end moves the destination out of it to take the tree out of this process's reach. */
  const int writable =
      extract ? openat(DECODER_DESTINATION_FD, "..", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  if (extract && writable < 0) {
    archiver_os_close_folder(destination);
    return Report(kBadCall, "bad decoder call: no staging folder");
  }
  int code = Confine(writable, archive, format, &limits, args[7], message);
  if (writable >= 0) close(writable);
  if (code != 0) {
    archiver_os_close_folder(destination);
    return Report(code > 0 ? code : kInternal, message);
  }
  code = decoder_test_hook(archive, message, sizeof message);
  if (code < 0) {
    const archiver_watch watch = {NULL, ReportMember, NULL, NULL, 0};
    archiver_request request = {.mode = kModes[mode].mode,
                                .watch = strchr(args[7], 'm') != NULL ? &watch : NULL,
                                .listed = ReportListing};
    if (strchr(args[7], 'p') != NULL) request.password = (archiver_password){NULL, AskPassword};
    code = probe
               ? archiver_probe(format, archive)
               : archiver_run_into(format, archive, destination, message, sizeof message, &request);
  }
  archiver_os_close_folder(destination);
  return Report(code, message);
}

/* "-": descriptor 3 is a socket from the front-end. Its first message holds the service's name
 * and proof, one line each; the next is the first request, and the socket is its connection. */
static int Serve(const char *argument) {
  char given[DECODER_SERVICE_NAME_SIZE + DECODER_REPLY_SIZE];
  const ssize_t got =
      strcmp(argument, "-") == 0 ? read(DECODER_RESULT_FD, given, sizeof given - 1) : -1;
  if (got <= 0) return DECODER_NOT_TAKEN;
  given[got] = '\0';
  char *proof = strchr(given, '\n');
  if (proof == NULL) return DECODER_NOT_TAKEN;
  *proof++ = '\0';
  proof[strcspn(proof, "\n")] = '\0';
  return decoder_serve(given, proof, DECODER_RESULT_FD);
}

/* A decoder the front-end started itself ends with it, even when it is killed: there is no
 * service to stop it then. A front-end gone before the death signal was set is seen here. */
static int FollowParent(void) {
  const char *parent = getenv(DECODER_PARENT_VARIABLE);
  if (parent == NULL) return 0;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return -1;
  return getppid() == (pid_t)strtol(parent, NULL, 10) ? 0 : -1;
}

/* The front-end starts the decoder with every signal blocked (frontend/spawn_posix.c), and
 * what its caller ignores stays ignored across execve: the decoder's own mask, and the default
 * action for the signals its working depends on. SIGCHLD ignored would reap the service's
 * workers before it could, SIGPIPE ignored would keep a decoder whose caller is gone at work,
 * SIGXCPU ignored would turn the CPU limit's report into a kill. */
static void TakeSignals(void) {
  static const int kDefault[] = {SIGCHLD, SIGPIPE, SIGXCPU};
  for (size_t i = 0; i < sizeof kDefault / sizeof kDefault[0]; ++i) signal(kDefault[i], SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
}

int main(int argc, char **argv) {
  TakeSignals();
  if (argc == 3 && strcmp(argv[1], DECODER_SERVE_ARGUMENT) == 0) return Serve(argv[2]);
  if (argc != DECODER_ARGUMENT_COUNT) return Report(kBadCall, "bad decoder call");
  if (FollowParent() != 0) return 1;
  unsetenv(DECODER_PARENT_VARIABLE);
  return decoder_run(argv + 1);
}
