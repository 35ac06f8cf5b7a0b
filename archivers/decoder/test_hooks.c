/* Hooks named by the archive's file name, "decoder-hook-<what>...". For "read" and "write"
 * the archive holds the path of a file outside, which the hook tries to open. */
#define _GNU_SOURCE
#include "decoder/test_hooks.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "decoder/codecs.h"
#include "decoder/protocol.h"

static const char kPrefix[] = "decoder-hook-";

static int StartsWith(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

/* The first line of the archive: a path outside the destination. */
static int ReadTarget(const char *archive, char *target, size_t size) {
  int fd = open(archive, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t got = read(fd, target, size - 1);
  close(fd);
  if (got <= 0) return -1;
  target[got] = '\0';
  target[strcspn(target, "\n")] = '\0';
  return 0;
}

static int TryOpen(const char *archive, int flags, char *message, size_t message_size) {
  char target[1024];
  if (ReadTarget(archive, target, sizeof target) != 0) {
    snprintf(message, message_size, "hook: cannot read the archive");
    return 0x8002;
  }
  int fd = open(target, flags | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (flags != O_RDONLY) (void)!write(fd, "escaped\n", 8);
    close(fd);
    snprintf(message, message_size, "hook: opened %s", target);
    return 0;
  }
  snprintf(message, message_size, "hook: open refused: %s", strerror(errno));
  return 0x8005;
}

/* The archive holds three lines: the name of a decoder service, an archive and a destination
 * outside. The hook asks the service to unpack that archive there, as a front-end would. */
static int AskService(const char *archive, char *message, size_t message_size) {
  char lines[3072] = "";
  int fd = open(archive, O_RDONLY | O_CLOEXEC);
  ssize_t got = fd >= 0 ? read(fd, lines, sizeof lines - 1) : -1;
  if (fd >= 0) close(fd);
  char *name = strtok(got > 0 ? lines : NULL, "\n"), *source = strtok(NULL, "\n"),
       *destination = strtok(NULL, "\n");
  if (destination == NULL) {
    snprintf(message, message_size, "hook: cannot read the archive");
    return 0x8002;
  }
  int control = decoder_service_connect(name);
  if (control < 0) {
    snprintf(message, message_size, "hook: connect refused: %s", strerror(errno));
    return 0x8005;
  }
  char request[2048];
  int used = snprintf(request, sizeof request, "extract%ctar%c%s%c%s%c0%c0%c0%c-%c22%c", 0, 0,
                      source, 0, destination, 0, 0, 0, 0, 0, 0);
  int fds[2] = {-1, open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
  int result[2];
  if (pipe(result) == 0) fds[0] = result[1];
  char reply[64] = "";
  if (decoder_send_message(control, request, (size_t)used, fds, 2) != 0 ||
      read(control, reply, sizeof reply - 1) < 0) {
    snprintf(message, message_size, "hook: request refused: %s", strerror(errno));
    return 0x8005;
  }
  snprintf(message, message_size, "hook: the service answered \"%s\"", reply);
  return 0;
}

/* Attacks of code that runs inside the confined decoder, "decoder-hook-attack-<name>". The
 * archive's first line is their target (a path outside, or a pid); each says what the kernel
 * answered, and the tests look at the outcome on the disk. */
typedef struct Attack {
  const char *name;
  int (*run)(const char *archive, const char *target);
} Attack;

static int AttackChmod(const char *archive, const char *target) {
  (void)archive;
  return chmod(target, 06777);
}

static int AttackChmodAt(const char *archive, const char *target) {
  (void)archive;
  return (int)syscall(SYS_fchmodat, AT_FDCWD, target, 06777);
}

static int AttackTimes(const char *archive, const char *target) {
  (void)archive;
  const struct timespec epoch[2] = {{0, 0}, {0, 0}};
  return utimensat(AT_FDCWD, target, epoch, 0);
}

/* The archive is one file it may read: its mode through the descriptor. */
static int AttackChmodArchive(const char *archive, const char *target) {
  (void)target;
  int fd = open(archive, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int status = fchmod(fd, 06777);
  close(fd);
  return status;
}

/* A setuid program of the user's in the destination, for anyone to run. */
static int AttackSetuidFile(const char *archive, const char *target) {
  (void)archive;
  (void)target;
  int fd = openat(DECODER_DESTINATION_FD, "setuid", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 04755);
  if (fd < 0) return -1;
  close(fd);
  return 0;
}

/* Directory notification signals the owner set with F_SETOWN: the pid in the first line. */
static int AttackNotifySignal(const char *archive, const char *target) {
  (void)archive;
  int fd = openat(DECODER_DESTINATION_FD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int status = -1;
  if (fcntl(fd, F_SETSIG, SIGKILL) == 0 && fcntl(fd, F_SETOWN, atoi(target)) == 0 &&
      fcntl(fd, F_NOTIFY, DN_CREATE | DN_MULTISHOT) == 0) {
    int made = openat(DECODER_DESTINATION_FD, "poke", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0) close(made);
    status = 0;
  }
  const int saved = errno;
  close(fd);
  errno = saved;
  return status;
}

/* The process whose pid the test appends to the archive as its second line (the service, this
 * process's child when it runs the first request), once it is there: killed, signalled and traced
 * by every call there is for it. 0 when any of them was let through. */
static int AttackService(const char *archive, const char *target) {
  (void)target;
  char text[256];
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  do {
    sched_yield();
    int fd = open(archive, O_RDONLY | O_CLOEXEC);
    ssize_t got = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0) close(fd);
    text[got > 0 ? got : 0] = '\0';
    const char *second = strchr(text, '\n');
    if (second != NULL && strchr(second + 1, '\n') != NULL) pid = (pid_t)atoi(second + 1);
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while (pid <= 0 && now.tv_sec - start.tv_sec < 10);
  if (pid <= 0) return -1;
  int let = syscall(SYS_kill, pid, SIGSTOP) == 0;
  let |= syscall(SYS_tgkill, pid, pid, SIGSTOP) == 0;
  let |= syscall(SYS_ptrace, PTRACE_ATTACH, pid, 0, 0) == 0;
  const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
  let |= pidfd >= 0 && syscall(SYS_pidfd_send_signal, pidfd, SIGSTOP, NULL, 0) == 0;
  let |= pidfd >= 0 && syscall(SYS_pidfd_getfd, pidfd, 3, 0) >= 0;
  return let ? 0 : -1;
}

/* A file that was below the destination before the call, rewritten in place. */
static int AttackRewrite(const char *archive, const char *target) {
  (void)archive;
  int fd = open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return -1;
  (void)!write(fd, "rewritten\n", 10);
  close(fd);
  return 0;
}

static int AttackReadLink(const char *archive, const char *target) {
  (void)archive;
  char text[256];
  return readlink(target, text, sizeof text) < 0 ? -1 : 0;
}

static int WriteAt(int folder, const char *name, const char *data, mode_t mode) {
  int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  const ssize_t length = (ssize_t)strlen(data);
  const int status = write(fd, data, (size_t)length) == length ? 0 : -1;
  if (mode & 07000) fchmod(fd, mode);
  close(fd);
  return status;
}

/* A staging tree no honest decoder writes, for the publisher to take apart. */
static int AttackStage(const char *archive, const char *target) {
  (void)archive;
  (void)target;
  const int top = DECODER_DESTINATION_FD;
  int status = symlinkat("../../outside", top, "escape");
  status |= mkdirat(top, "sub", 0755);
  int sub = openat(top, "sub", O_PATH | O_DIRECTORY | O_CLOEXEC);
  status |= symlinkat("../../x", sub, "up") | symlinkat("../plain", sub, "fine");
  close(sub);
  mknodat(top, "fifo", S_IFIFO | 0644, 0); /* Landlock or the filter may refuse it */
  WriteAt(top, "setuid", "#!/bin/sh\n", 06755);
  status |= WriteAt(top, "keep.txt", "replaced\n", 0644);
  status |= mkdirat(top, "existing", 0755);
  int existing = openat(top, "existing", O_PATH | O_DIRECTORY | O_CLOEXEC);
  status |= WriteAt(existing, "new.txt", "new\n", 0644);
  close(existing);
  status |= WriteAt(top, ".arclib-partial-0badcafe", "partial\n", 0644);
  status |= WriteAt(top, "plain", "data\n", 0644);
  status |= linkat(top, "plain", top, "hard", 0);
  return status == 0 ? 0 : -1;
}

/* The folder `name` in `parent`, made; its descriptor (O_RDONLY, for its times), or -1. */
static int Folder(int parent, const char *name) {
  if (mkdirat(parent, name, 0755) != 0) return -1;
  return openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

/* Folders as a publisher can take them: "clean" holds only what is published as it is (but a
 * setuid bit to drop), "mixed" and "deep/er/est" what is refused or left, each folder with the
 * times 2001-01-01 once filled. */
static int AttackStageFolders(const char *archive, const char *target) {
  (void)archive;
  (void)target;
  const int top = DECODER_DESTINATION_FD;
  const int clean = Folder(top, "clean"), inner = Folder(clean, "inner");
  int status = WriteAt(clean, "a.txt", "a\n", 0644) | WriteAt(inner, "b.txt", "b\n", 0640);
  WriteAt(clean, "tool", "#!/bin/sh\n", 04755); /* the filter may refuse it */
  status |= symlinkat("../a.txt", inner, "up");
  const int mixed = Folder(top, "mixed");
  status |= symlinkat("../../outside", mixed, "escape") | WriteAt(mixed, "plain", "data\n", 0644);
  status |= linkat(mixed, "plain", mixed, "hard", 0);
  status |= WriteAt(mixed, ".arclib-partial-0badcafe", "partial\n", 0644);
  mknodat(mixed, "fifo", S_IFIFO | 0644, 0); /* Landlock or the filter may refuse it */
  const int deep = Folder(top, "deep"), er = Folder(deep, "er"), est = Folder(er, "est");
  status |= symlinkat("../../../../x", est, "escape") | WriteAt(est, "ok", "ok\n", 0600);
  const struct timespec then[2] = {{978307200, 0}, {978307200, 0}};
  const int folders[] = {inner, clean, mixed, est, er, deep};
  for (size_t i = 0; i < sizeof folders / sizeof folders[0]; ++i) {
    status |= futimens(folders[i], then);
    close(folders[i]);
  }
  return status == 0 ? 0 : -1;
}

/* One member complete and one half-written, then no end: for a caller interrupted meanwhile. */
static int StageAndHang(const char *archive, const char *target) {
  (void)archive;
  (void)target;
  WriteAt(DECODER_DESTINATION_FD, "done.txt", "complete\n", 0644);
  WriteAt(DECODER_DESTINATION_FD, ".arclib-partial-00c0ffee", "half", 0644);
  static int never = 0;
  for (;;) syscall(SYS_futex, &never, FUTEX_WAIT, 0, NULL, NULL, 0);
  return 0;
}

/* A decoder gone wrong that asks for the password again and again: the message says what each
 * of three questions got ("1" a password, "0" none). */
static int AskPasswordThrice(const char *archive, const char *target, char *got) {
  (void)archive;
  (void)target;
  const char question[2] = {DECODER_PASSWORD_MARK, '\0'};
  for (int i = 0; i < 3; ++i) {
    char answer[DECODER_PASSWORD_SIZE + 2];
    size_t length = 0;
    if (write(DECODER_RESULT_FD, question, sizeof question) != (ssize_t)sizeof question) return -1;
    while (length < sizeof answer && (length == 0 || answer[length - 1] != '\0')) {
      ssize_t read_now = read(DECODER_RESULT_FD, answer + length, sizeof answer - length);
      if (read_now <= 0) return -1;
      length += (size_t)read_now;
    }
    got[i] = answer[0];
  }
  got[3] = '\0';
  return 0;
}

/* Reports success at once, then goes on writing into its folder for a while: what it makes once
 * its result is in must not reach the destination. It swaps its member "early" for a link that
 * leads out and back again, to win the moment between the publisher's look and its move. */
static int Linger(const char *archive, const char *target) {
  (void)archive;
  (void)target;
  WriteAt(DECODER_DESTINATION_FD, "early", "early\n", 0644);
  (void)!write(DECODER_RESULT_FD, "0 hook: lingering", 17);
  close(DECODER_RESULT_FD);
  symlinkat("../../../..", DECODER_DESTINATION_FD, "swap");
  for (int i = 0; i < 20000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "late-%d", i);
    symlinkat("../../../..", DECODER_DESTINATION_FD, name);
    renameat2(DECODER_DESTINATION_FD, "swap", DECODER_DESTINATION_FD, "early", RENAME_EXCHANGE);
  }
  _exit(0);
}

/* As Linger, in a folder it holds open, once its result is in: a link that leads out, made and
 * removed again and again (so that a look at the folder may miss it, and a move of the whole
 * folder later take it along), and empty folders. Files beside the folder put time between
 * the publisher's look at it and its move. */
static int LingerInFolder(const char *archive, const char *target) {
  (void)archive;
  (void)target;
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "bulk-%d", i);
    WriteAt(DECODER_DESTINATION_FD, name, "", 0644);
  }
  if (mkdirat(DECODER_DESTINATION_FD, "sub", 0755) != 0) return -1;
  const int sub = openat(DECODER_DESTINATION_FD, "sub", O_PATH | O_DIRECTORY | O_CLOEXEC);
  WriteAt(sub, "early", "early\n", 0644);
  (void)!write(DECODER_RESULT_FD, "0 hook: lingering", 17);
  close(DECODER_RESULT_FD);
  for (int i = 0; i < 20000; ++i) {
    symlinkat("../../../..", sub, "late");
    unlinkat(sub, "late", 0);
    if (i % 64 == 0) {
      char name[32];
      snprintf(name, sizeof name, "late-folder-%d", i);
      mkdirat(sub, name, 0755);
    }
  }
  _exit(0);
}

static const Attack kAttacks[] = {
    {"stage-folders", AttackStageFolders},
    {"linger-in-folder", LingerInFolder},
    {"stage-and-hang", StageAndHang},
    {"linger", Linger},
    {"stage", AttackStage},
    {"chmodat", AttackChmodAt},
    {"chmod-archive", AttackChmodArchive},
    {"chmod", AttackChmod},
    {"times", AttackTimes},
    {"setuid", AttackSetuidFile},
    {"signal", AttackNotifySignal},
    {"service", AttackService},
    {"rewrite", AttackRewrite},
    {"readlink", AttackReadLink},
};

static int RunAttack(const char *archive, const char *name, char *message, size_t message_size) {
  char target[1024] = "";
  (void)ReadTarget(archive, target, sizeof target);
  if (StartsWith(name, "ask-password")) {
    char got[4] = "";
    const int status = AskPasswordThrice(archive, target, got);
    snprintf(message, message_size, "hook: ask-password %s", status == 0 ? got : "failed");
    return 0;
  }
  for (size_t i = 0; i < sizeof kAttacks / sizeof kAttacks[0]; ++i) {
    if (!StartsWith(name, kAttacks[i].name)) continue;
    errno = 0;
    const int status = kAttacks[i].run(archive, target);
    snprintf(message, message_size, "hook: %s %s (%s)", kAttacks[i].name,
             status == 0 ? "done" : "refused", strerror(errno));
    return 0;
  }
  snprintf(message, message_size, "hook: unknown attack");
  return 0x8007;
}

int decoder_test_fault(const char *archive, const char *step) {
  const char *name = strrchr(archive, '/');
  name = name != NULL ? name + 1 : archive;
  static const char kFault[] = "decoder-fault-";
  return StartsWith(name, kFault) && StartsWith(name + sizeof kFault - 1, step);
}

int decoder_test_hook(const char *archive, char *message, size_t message_size) {
  const char *name = strrchr(archive, '/');
  name = name != NULL ? name + 1 : archive;
  if (!StartsWith(name, kPrefix)) return -1;
  name += sizeof kPrefix - 1;
  if (StartsWith(name, "crash")) {
    volatile int *nowhere = NULL;
    return *nowhere;
  }
  if (StartsWith(name, "abort")) abort();
  if (StartsWith(name, "loop")) {
    for (volatile unsigned long spin = 0;; ++spin) {
    }
  }
  if (StartsWith(name, "hang")) {
    /* Blocks without using CPU, in a call the filter allows. */
    static int never = 0;
    for (;;) syscall(SYS_futex, &never, FUTEX_WAIT, 0, NULL, NULL, 0);
  }
  if (StartsWith(name, "allocate")) {
    /* Touches every page, so the memory is really taken; stops only when refused. */
    size_t taken_mb = 0;
    for (;;) {
      char *block = malloc(1 << 20);
      if (block == NULL) break;
      memset(block, 1, 1 << 20);
      ++taken_mb;
    }
    snprintf(message, message_size, "hook: allocation refused after %zu MiB", taken_mb);
    return 0x8007;
  }
  if (StartsWith(name, "read")) return TryOpen(archive, O_RDONLY, message, message_size);
  if (StartsWith(name, "write")) {
    return TryOpen(archive, O_WRONLY | O_CREAT | O_TRUNC, message, message_size);
  }
  if (StartsWith(name, "exec")) {
    char *const argv[] = {(char *)"/bin/true", NULL};
    execv(argv[0], argv);
    snprintf(message, message_size, "hook: exec refused: %s", strerror(errno));
    return 0x8007;
  }
  if (StartsWith(name, "service")) return AskService(archive, message, message_size);
  if (StartsWith(name, "codecs")) {
    char loaded[256];
    decoder_codecs_loaded(loaded, sizeof loaded);
    snprintf(message, message_size, "hook: codecs loaded:%s", loaded);
    return 0;
  }
  if (StartsWith(name, "attack-")) {
    return RunAttack(archive, name + strlen("attack-"), message, message_size);
  }
  if (StartsWith(name, "inventory")) {
    /* What the decoder was given: its open descriptors and its environment. */
    extern char **environ;
    size_t used = (size_t)snprintf(message, message_size, "descriptors");
    for (int fd = 0; fd < 1024 && used < message_size; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) {
        used += (size_t)snprintf(message + used, message_size - used, " %d", fd);
      }
    }
    for (char **entry = environ; *entry != NULL && used < message_size; ++entry) {
      used += (size_t)snprintf(message + used, message_size - used, "; %s", *entry);
    }
    return 0;
  }
  if (StartsWith(name, "signals")) {
    /* The decoder's signals: those blocked, and those whose action is not the default. */
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, NULL, &blocked);
    size_t used = (size_t)snprintf(message, message_size, "blocked");
    for (int number = 1; number < NSIG && used < message_size; ++number) {
      if (sigismember(&blocked, number) == 1) {
        used += (size_t)snprintf(message + used, message_size - used, " %d", number);
      }
    }
    if (used < message_size) used += (size_t)snprintf(message + used, message_size - used, ";");
    for (int number = 1; number < NSIG && used < message_size; ++number) {
      struct sigaction now;
      if (sigaction(number, NULL, &now) == 0 && now.sa_handler != SIG_DFL) {
        used += (size_t)snprintf(message + used, message_size - used, " %d", number);
      }
    }
    return 0;
  }
  snprintf(message, message_size, "hook: unknown");
  return 0x8007;
}
