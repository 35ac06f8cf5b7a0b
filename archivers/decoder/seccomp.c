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
/* What a worker forked before its request still calls once filtered (service.c): it waits for
 * the request and takes it from the service's socket, answers, moves to the caller's folder,
 * closes what it inherited and sets its limits and its Landlock domain. None gives a decoder
 * more reach: once at work it holds no socket and may make none, Landlock only narrows, and
 * prlimit64 and prctl have rules of their own below (its own limits, soft and hard set alike;
 * no_new_privs). */
static const int kSetupCalls[] = {
    SYS_accept4,
    SYS_getsockopt,
    SYS_recvmsg,
    SYS_sendmsg,
    SYS_ppoll,
    SYS_fchdir,
    SYS_close_range,
    SYS_landlock_create_ruleset,
    SYS_landlock_add_rule,
    SYS_landlock_restrict_self,
#ifdef SYS_poll
    SYS_poll,
#endif
};
enum {
  kAllowedCount = sizeof kAllowed / sizeof kAllowed[0],
  kThreadCount = sizeof kThreadCalls / sizeof kThreadCalls[0],
  kSetupCount = sizeof kSetupCalls / sizeof kSetupCalls[0],
  kListedMax = kAllowedCount + kThreadCount + kSetupCount
};

/* x32 calls on x86_64 carry this bit; they are refused. */
#define X32_SYSCALL_BIT 0x40000000u

enum {
  kLeafSize = 4,
  kRuleSize = 3,
  kProgramMax = 3 + 2 + 2 + 3 + 5 + 2 * kRuleSize + 2 * kListedMax + 2
};

typedef struct Program {
  struct sock_filter code[kProgramMax];
  size_t count;
} Program;

static void Emit(Program *program, struct sock_filter instruction) {
  if (program->count < kProgramMax) program->code[program->count] = instruction;
  ++program->count;
}

/* A jump from the instruction about to be emitted to the one at `target`. */
static uint8_t Forward(const Program *program, size_t target) {
  return (uint8_t)(target - program->count - 1);
}

/* The allowed calls, sorted, are searched as a balanced tree: a few comparisons for any call,
 * rather than one per listed call. */
static size_t TreeSize(size_t count) {
  return count <= kLeafSize ? count + 1 : 1 + TreeSize(count / 2) + TreeSize(count - count / 2);
}

static void EmitTree(Program *program, const uint32_t *calls, size_t count, size_t allow,
                     size_t refuse) {
  if (count <= kLeafSize) {
    for (size_t i = 0; i < count; ++i) {
      Emit(program, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls[i],
                                                 Forward(program, allow), 0));
    }
    Emit(program,
         (struct sock_filter)BPF_STMT(BPF_JMP | BPF_JA, (uint32_t)(refuse - program->count - 1)));
    return;
  }
  const size_t half = count / 2;
  Emit(program, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, calls[half],
                                             (uint8_t)TreeSize(half), 0));
  EmitTree(program, calls, half, allow, refuse);
  EmitTree(program, calls + half, count - half, allow, refuse);
}

static void SortCalls(uint32_t *calls, size_t count) {
  for (size_t i = 1; i < count; ++i) {
    for (size_t j = i; j > 0 && calls[j - 1] > calls[j]; --j) {
      const uint32_t kept = calls[j];
      calls[j] = calls[j - 1];
      calls[j - 1] = kept;
    }
  }
}

/* `call` is allowed when its first argument is `value`, and refused otherwise. */
static void EmitFirstArgumentRule(Program *program, uint32_t call, uint32_t value, size_t allow,
                                  size_t refuse) {
  Emit(program, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, kRuleSize - 1));
  Emit(program, (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                             offsetof(struct seccomp_data, args[0])));
  Emit(program, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value,
                                             Forward(program, allow), Forward(program, refuse)));
}

int decoder_seccomp(int setup) {
  if (DECODER_AUDIT_ARCH == 0) return 0;
  uint32_t calls[kListedMax];
  size_t listed = 0;
  for (size_t i = 0; i < kAllowedCount; ++i) calls[listed++] = (uint32_t)kAllowed[i];
  for (size_t i = 0; i < kThreadCount; ++i) calls[listed++] = (uint32_t)kThreadCalls[i];
  for (size_t i = 0; setup && i < kSetupCount; ++i) calls[listed++] = (uint32_t)kSetupCalls[i];
  SortCalls(calls, listed);
  /* arch check (3), x32 check (2), clone3 (2), clone (3), tgkill (5), the setup's rules, the
   * tree, refuse, allow */
  const size_t tree_start = 3 + 2 + 2 + 3 + 5 + (setup ? 2 * kRuleSize : 0);
  const size_t refuse = tree_start + TreeSize(listed), allow = refuse + 1;
  Program program = {.count = 0};
  Emit(&program,
       (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
  Emit(&program, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, DECODER_AUDIT_ARCH, 1, 0));
  Emit(&program, (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  Emit(&program,
       (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  Emit(&program, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, X32_SYSCALL_BIT,
                                              Forward(&program, refuse), 0));
  /* Threads, never processes: clone only with CLONE_THREAD; clone3, whose flags lie in memory
   * a filter cannot read, answers ENOSYS, on which the C library falls back to clone. */
  Emit(&program, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1));
  Emit(&program, (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
  Emit(&program, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 2));
  Emit(&program, (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                              offsetof(struct seccomp_data, args[0])));
  Emit(&program, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD,
                                              Forward(&program, allow), Forward(&program, refuse)));
  /* abort() signals the process itself; no other process may be signalled. */
  const uint32_t pid = (uint32_t)getpid();
  Emit(&program, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tgkill, 0, 4));
  Emit(&program, (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                              offsetof(struct seccomp_data, args[0])));
  Emit(&program,
       (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid, 0, Forward(&program, refuse)));
  Emit(&program, (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                              offsetof(struct seccomp_data, args[0]) + 4));
  Emit(&program, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0,
                                              Forward(&program, allow), Forward(&program, refuse)));
  if (setup) {
    EmitFirstArgumentRule(&program, SYS_prlimit64, 0, allow, refuse);
    EmitFirstArgumentRule(&program, SYS_prctl, PR_SET_NO_NEW_PRIVS, allow, refuse);
  }
  EmitTree(&program, calls, listed, allow, refuse);
  Emit(&program, (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  Emit(&program, (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  if (program.count != allow + 1 || program.count > kProgramMax || allow > 255) {
    errno = EINVAL;
    return -1;
  }
  struct sock_fprog filter = {.len = (unsigned short)program.count, .filter = program.code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0) return 0;
  /* A kernel built without seccomp filters: the decoder goes on without, as without Landlock. */
  return errno == EINVAL && prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0 ? 0 : -1;
}
