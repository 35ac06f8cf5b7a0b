/* The system-call allow-list as a hand-written BPF program. libseccomp would write the same
 * program, but compiling it at each start took 0.5 ms, a third of a request; this one is a
 * constant table put together in microseconds. The architecture comes from the build
 * (DECODER_AUDIT_ARCH); an architecture it does not know gets no filter. */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "decoder/confine.h"

#ifndef DECODER_AUDIT_ARCH
#define DECODER_AUDIT_ARCH 0
#endif

/* What reading archives and writing the extracted tree take: descriptors, files and folders
 * below a descriptor, memory, time, threads (kThreadCalls, clone), and leaving. No process, no
 * socket, no exec, no ptrace, no mount, no raising of limits. Calls an architecture lacks are not
 * listed there. */
static const int kAllowed[] = {
    SYS_read,         SYS_readv,          SYS_pread64,      SYS_write,      SYS_writev,
    SYS_pwrite64,     SYS_lseek,          SYS_close,        SYS_dup,        SYS_dup3,
    SYS_fcntl,        SYS_openat,         SYS_fstat,        SYS_newfstatat, SYS_statx,
    SYS_fstatfs,      SYS_statfs,         SYS_getdents64,   SYS_readlinkat, SYS_faccessat,
    SYS_mkdirat,      SYS_unlinkat,       SYS_renameat2,    SYS_linkat,     SYS_symlinkat,
    SYS_fchmod,       SYS_fchmodat,       SYS_utimensat,    SYS_ftruncate,  SYS_fallocate,
    SYS_fsync,        SYS_fdatasync,      SYS_umask,        SYS_mmap,       SYS_munmap,
    SYS_mremap,       SYS_mprotect,       SYS_brk,          SYS_madvise,    SYS_futex,
    SYS_getrandom,    SYS_clock_gettime,  SYS_gettimeofday, SYS_getpid,     SYS_gettid,
    SYS_getuid,       SYS_geteuid,        SYS_getgid,       SYS_getegid,    SYS_sched_yield,
    SYS_rt_sigreturn, SYS_rt_sigprocmask, SYS_rt_sigaction, SYS_exit,       SYS_exit_group,
#ifdef SYS_open /* the path calls older architectures keep beside the *at ones */
    SYS_open,         SYS_stat,           SYS_lstat,        SYS_access,     SYS_mkdir,
    SYS_rmdir,        SYS_unlink,         SYS_rename,       SYS_renameat,   SYS_link,
    SYS_symlink,      SYS_readlink,       SYS_chmod,        SYS_fadvise64,
#endif
#ifdef SYS_faccessat2
    SYS_faccessat2,
#endif
};
/* What a thread of the core sets up for itself; clone itself has a rule of its own below. */
static const int kThreadCalls[] = {SYS_set_robust_list, SYS_rseq, SYS_sched_getaffinity};
enum {
  kAllowedCount = sizeof kAllowed / sizeof kAllowed[0],
  kThreadCount = sizeof kThreadCalls / sizeof kThreadCalls[0]
};

/* x32 calls on x86_64 carry this bit; they are refused. */
#define X32_SYSCALL_BIT 0x40000000u

int decoder_seccomp(void) {
  if (DECODER_AUDIT_ARCH == 0) return 0;
  /* arch check (3), x32 check (2), the lists, clone (5), tgkill (5), refuse, allow */
  struct sock_filter program[3 + 2 + kAllowedCount + kThreadCount + 5 + 5 + 2];
  size_t n = 0;
  const size_t allow = sizeof program / sizeof program[0] - 1, refuse = allow - 1;
  program[n++] =
      (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
  program[n++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, DECODER_AUDIT_ARCH, 1, 0);
  program[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  program[n++] =
      (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
  program[n] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, X32_SYSCALL_BIT,
                                            (uint8_t)(refuse - n - 1), 0);
  ++n;
  for (size_t i = 0; i < kAllowedCount + kThreadCount; ++i, ++n) {
    const int call = i < kAllowedCount ? kAllowed[i] : kThreadCalls[i - kAllowedCount];
    program[n] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)call,
                                              (uint8_t)(allow - n - 1), 0);
  }
  /* Threads, never processes: clone only with CLONE_THREAD; clone3, whose flags lie in memory
   * a filter cannot read, answers ENOSYS, on which the C library falls back to clone. */
  program[n] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1);
  ++n;
  program[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS);
  program[n] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 2);
  ++n;
  program[n++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                              offsetof(struct seccomp_data, args[0]));
  program[n] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD,
                                            (uint8_t)(allow - n - 1), (uint8_t)(refuse - n - 1));
  ++n;
  /* abort() signals the process itself; no other process may be signalled. */
  const uint32_t pid = (uint32_t)getpid();
  program[n] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tgkill, 0,
                                            (uint8_t)(refuse - n - 1));
  ++n;
  program[n++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                              offsetof(struct seccomp_data, args[0]));
  program[n] =
      (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid, 0, (uint8_t)(refuse - n - 1));
  ++n;
  program[n++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                              offsetof(struct seccomp_data, args[0]) + 4);
  program[n] =
      (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, (uint8_t)(allow - n - 1), 0);
  ++n;
  program[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
  program[n++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  if (n != sizeof program / sizeof program[0]) {
    errno = EINVAL;
    return -1;
  }
  struct sock_fprog filter = {.len = (unsigned short)n, .filter = program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0) return 0;
  /* A kernel built without seccomp filters: the decoder goes on without, as without Landlock. */
  return errno == EINVAL && prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0 ? 0 : -1;
}
