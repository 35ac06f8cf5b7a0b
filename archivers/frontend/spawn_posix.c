/* Starting a decoder: clone() with CLONE_PIDFD where the kernel has it, so that the pidfd comes
 * with the start (a pidfd opened from the pid afterwards could name another process, if the
 * caller's SIGCHLD handling reaped the child first and the pid was used again). The child shares
 * the caller's memory (CLONE_VM) on a stack of its own and holds the caller (CLONE_VFORK) until
 * it has run execve(): nothing of the caller's address space is copied, which for a large caller
 * would cost more than the decoder's whole start. Every signal stays blocked in it from before
 * the clone until execve, which sets every caught signal's action back to the default, so no
 * handler of the caller's ever runs in it (nor on its failure path: it only writes the error and
 * ends); the decoder sets its own mask first thing (decoder/main.c). It does only what is safe
 * in a child that shares memory. posix_spawn() where CLONE_PIDFD is missing (before Linux 5.2). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "decoder/protocol.h"
#include "frontend/frontend_posix.h"

enum { kAbove = 10, kChildStack = 64 * 1024 };

typedef struct Child {
  char *const *argv;
  char *const *environment;
  int result_fd, folder_fd, report;
} Child;

/* In the child: `from` as descriptor `to`, kept open across exec. dup3, since not every
 * architecture has dup2; a descriptor already in place only loses its close-on-exec flag. */
static long PlaceDescriptor(int from, int to) {
  if (from == to) return syscall(SYS_fcntl, to, F_SETFD, 0);
  return syscall(SYS_dup3, from, to, 0);
}

/* In the child: descriptors as frontend_spawn promises, then the decoder, still with every
 * signal blocked. It shares the caller's memory, so it makes raw system calls only: no library
 * wrapper (nor a sanitizer's interceptor) keeps state of the caller's that the child would
 * change. A failure is told on the report pipe, which closes on exec. */
static int RunChild(void *context) {
  const Child *child = context;
  const int result_fd = child->result_fd, folder_fd = child->folder_fd, report = child->report;
  long failed = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR, 0);
  const int null = (int)failed;
  for (int fd = 0; failed >= 0 && fd < 3; ++fd) failed = PlaceDescriptor(null, fd);
  if (failed >= 0 && result_fd >= 0) failed = PlaceDescriptor(result_fd, DECODER_RESULT_FD);
  if (failed >= 0 && folder_fd >= 0) failed = PlaceDescriptor(folder_fd, DECODER_DESTINATION_FD);
  const unsigned first = folder_fd >= 0 ? DECODER_DESTINATION_FD + 1 : result_fd >= 0 ? 4 : 3;
  /* All but the report pipe. */
  if (failed >= 0) failed = syscall(SYS_close_range, first, (unsigned)report - 1, 0);
  if (failed >= 0) failed = syscall(SYS_close_range, (unsigned)report + 1, ~0u, 0);
  if (failed >= 0) syscall(SYS_execve, child->argv[0], child->argv, child->environment);
  const int error = errno;
  syscall(SYS_write, report, &error, sizeof error);
  syscall(SYS_exit_group, 127);
  return 127;
}

static pid_t SpawnWithPosixSpawn(char *const argv[], char *const environment[], int result_fd,
                                 int folder_fd, int *pidfd, int *error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (result_fd >= 0) posix_spawn_file_actions_adddup2(&actions, result_fd, DECODER_RESULT_FD);
  if (folder_fd >= 0) posix_spawn_file_actions_adddup2(&actions, folder_fd, DECODER_DESTINATION_FD);
  posix_spawn_file_actions_addclosefrom_np(&actions, folder_fd >= 0   ? DECODER_DESTINATION_FD + 1
                                                     : result_fd >= 0 ? DECODER_RESULT_FD + 1
                                                                      : 3);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  *error = posix_spawn(&pid, argv[0], &actions, &attributes, argv, environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (*error != 0) return -1;
  *pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
  if (*pidfd >= 0) fcntl(*pidfd, F_SETFD, FD_CLOEXEC);
  return pid;
}

/* Moves `fd` above the numbers the child gives its descriptors, as the child's close_range
 * calls and dup3s expect of the report pipe (a caller with low numbers free gets them). */
static bool AboveTheChildsNumbers(int *fd) {
  if (*fd >= kAbove) return true;
  const int moved = fcntl(*fd, F_DUPFD_CLOEXEC, kAbove);
  const int saved = errno;
  close(*fd);
  *fd = moved;
  errno = saved;
  return moved >= 0;
}

pid_t frontend_spawn(char *const argv[], int result_fd, int folder_fd, int *pidfd, int *error) {
  *pidfd = -1;
  char *environment[10];
  frontend_decoder_environment(environment, sizeof environment / sizeof environment[0] - 1);
  char parent[48];
  snprintf(parent, sizeof parent, "%s=%ld", DECODER_PARENT_VARIABLE, (long)getpid());
  size_t count = 0;
  while (environment[count] != NULL) ++count;
  environment[count] = parent;
  environment[count + 1] = NULL;
  /* Above the numbers they are given in the child, so that no dup2 overwrites the other. */
  const int result = result_fd >= 0 ? fcntl(result_fd, F_DUPFD_CLOEXEC, kAbove) : -1;
  const int folder = folder_fd >= 0 ? fcntl(folder_fd, F_DUPFD_CLOEXEC, kAbove) : -1;
  int report[2] = {-1, -1};
  pid_t pid = -1;
  *error = 0;
  if ((result_fd >= 0 && result < 0) || (folder_fd >= 0 && folder < 0) ||
      pipe2(report, O_CLOEXEC) != 0 || !AboveTheChildsNumbers(&report[1])) {
    *error = errno;
    if (report[0] >= 0) close(report[0]);
  } else {
    int made = -1;
    Child child = {argv, environment, result, folder, report[1]};
    sigset_t all, kept;
    sigfillset(&all);
    void *stack = mmap(NULL, kChildStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    pid = stack != MAP_FAILED ? clone(RunChild, (char *)stack + kChildStack,
                                      CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &child, &made)
                              : -1;
    const int saved = errno;
    pthread_sigmask(SIG_SETMASK, &kept, NULL);
    if (stack != MAP_FAILED) munmap(stack, kChildStack);
    close(report[1]);
    if (pid > 0) {
      int failure = 0;
      if (read(report[0], &failure, sizeof failure) == (ssize_t)sizeof failure) {
        /* It never ran the decoder: reaped here, it was never the caller's to see. */
        *error = failure;
        close(made);
        while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
      } else {
        *pidfd = made;
      }
    } else if (stack != MAP_FAILED && (saved == ENOSYS || saved == EPERM || saved == EINVAL)) {
      pid = SpawnWithPosixSpawn(argv, environment, result, folder, pidfd, error);
    } else {
      *error = stack == MAP_FAILED ? ENOMEM : saved;
    }
    close(report[0]);
  }
  if (result >= 0) close(result);
  if (folder >= 0) close(folder);
  return pid;
}
