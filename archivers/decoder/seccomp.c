/* The system-call allow-list as a hand-written BPF program. libseccomp would write the same
 * program, but compiling it at each start took 0.5 ms, a third of a request; this one is a
 * constant table put together in microseconds. The architecture comes from the build
 * (DECODER_AUDIT_ARCH); an architecture it does not know gets no filter. */
#include <errno.h>
#include <fcntl.h>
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
 * socket, no exec, no ptrace, no mount, no raising of limits, no change of modes (files and
 * folders get theirs when made), no times but through a descriptor, nothing read about a path
 * but its status (the core looks at names before it writes them). Calls an architecture lacks
 * are not listed there; the calls with argument rules are in kArgumentRules. */
static const int kAllowed[] = {
    SYS_read,         SYS_readv,         SYS_pread64,      SYS_write,
    SYS_writev,       SYS_pwrite64,      SYS_lseek,        SYS_close,
    SYS_dup,          SYS_dup3,          SYS_fstat,        SYS_newfstatat,
    SYS_statx,        SYS_fstatfs,       SYS_statfs,       SYS_getdents64,
    SYS_unlinkat,     SYS_renameat2,     SYS_linkat,       SYS_symlinkat,
    SYS_ftruncate,    SYS_fallocate,     SYS_fsync,        SYS_fdatasync,
    SYS_umask,        SYS_mmap,          SYS_munmap,       SYS_mremap,
    SYS_mprotect,     SYS_brk,           SYS_madvise,      SYS_futex,
    SYS_getrandom,    SYS_clock_gettime, SYS_gettimeofday, SYS_getpid,
    SYS_gettid,       SYS_getuid,        SYS_geteuid,      SYS_getgid,
    SYS_getegid,      SYS_sched_yield,   SYS_rt_sigreturn, SYS_rt_sigprocmask,
    SYS_rt_sigaction, SYS_exit,          SYS_exit_group,
#ifdef SYS_open /* the path calls older architectures keep beside the *at ones */
    SYS_stat,         SYS_lstat,         SYS_rmdir,        SYS_unlink,
    SYS_rename,       SYS_renameat,      SYS_link,         SYS_symlink,
    SYS_fadvise64,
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
/* Calls allowed with some arguments only. A mode may carry no setuid, setgid or sticky bit
 * (the core never asks for them); times are set only through a descriptor (no path: a path
 * could name any file of the user's, which Landlock does not guard against a change of times);
 * fcntl does only what the core and the C library ask of it (no F_SETOWN, F_SETSIG, F_NOTIFY,
 * leases or locks: with them a decoder could signal other processes). */
typedef enum RuleKind {
  kNoBits,     /* allowed when the argument has none of `value`'s bits */
  kNull,       /* allowed when the argument (all 64 bits) is 0 */
  kEquals,     /* allowed when the argument is `value` */
  kFcntlCalls, /* allowed when the argument is at most F_SETFL, or F_DUPFD_CLOEXEC */
} RuleKind;

typedef struct ArgumentRule {
  int call;
  unsigned argument;
  RuleKind kind;
  uint32_t value;
  int setup_only; /* only in a spare's filter */
} ArgumentRule;

static const ArgumentRule kArgumentRules[] = {
    {SYS_openat, 3, kNoBits, 07000, 0}, {SYS_mkdirat, 2, kNoBits, 07000, 0},
#ifdef SYS_open
    {SYS_open, 2, kNoBits, 07000, 0},   {SYS_mkdir, 1, kNoBits, 07000, 0},
#endif
    {SYS_utimensat, 1, kNull, 0, 0},    {SYS_fcntl, 1, kFcntlCalls, 0, 0},
    {SYS_prlimit64, 0, kEquals, 0, 1},  {SYS_prctl, 0, kEquals, PR_SET_NO_NEW_PRIVS, 1},
};

enum {
  kAllowedCount = sizeof kAllowed / sizeof kAllowed[0],
  kRuleCount = sizeof kArgumentRules / sizeof kArgumentRules[0],
  kThreadCount = sizeof kThreadCalls / sizeof kThreadCalls[0],
  kSetupCount = sizeof kSetupCalls / sizeof kSetupCalls[0],
  kListedMax = kAllowedCount + kThreadCount + kSetupCount
};

/* x32 calls on x86_64 carry this bit; they are refused. */
#define X32_SYSCALL_BIT 0x40000000u

enum {
  kLeafSize = 4,
  kRuleSizeMax = 5,
  kProgramMax = 3 + 2 + 2 + 3 + 5 + kRuleCount * kRuleSizeMax + 2 * kListedMax + 2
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

static size_t RuleSize(const ArgumentRule *rule) {
  return rule->kind == kNull ? 5 : rule->kind == kFcntlCalls ? 4 : 3;
}

static struct sock_filter LoadArgument(unsigned argument, unsigned high) {
  return (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                      offsetof(struct seccomp_data, args[argument]) + 4 * high);
}

/* The rule's call is allowed or refused by its argument; other calls go on to the next. The
 * 32 low bits are compared (the kernel reads modes and commands as 32-bit values). */
static void EmitRule(Program *program, const ArgumentRule *rule, size_t allow, size_t refuse) {
  Emit(program, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)rule->call, 0,
                                             (uint8_t)(RuleSize(rule) - 1)));
  Emit(program, LoadArgument(rule->argument, 0));
  switch (rule->kind) {
    case kNoBits:
      Emit(program,
           (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, rule->value,
                                        Forward(program, refuse), Forward(program, allow)));
      break;
    case kEquals:
      Emit(program,
           (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, rule->value,
                                        Forward(program, allow), Forward(program, refuse)));
      break;
    case kNull:
      Emit(program,
           (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, Forward(program, refuse)));
      Emit(program, LoadArgument(rule->argument, 1));
      Emit(program,
           (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, Forward(program, allow),
                                        Forward(program, refuse)));
      break;
    case kFcntlCalls:
      Emit(program, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, F_SETFL, 0,
                                                 Forward(program, allow)));
      Emit(program,
           (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_DUPFD_CLOEXEC,
                                        Forward(program, allow), Forward(program, refuse)));
      break;
  }
}

int decoder_seccomp(int setup) {
  if (DECODER_AUDIT_ARCH == 0) return 0;
  uint32_t calls[kListedMax];
  size_t listed = 0;
  for (size_t i = 0; i < kAllowedCount; ++i) calls[listed++] = (uint32_t)kAllowed[i];
  for (size_t i = 0; i < kThreadCount; ++i) calls[listed++] = (uint32_t)kThreadCalls[i];
  for (size_t i = 0; setup && i < kSetupCount; ++i) calls[listed++] = (uint32_t)kSetupCalls[i];
  SortCalls(calls, listed);
  /* arch check (3), x32 check (2), clone3 (2), clone (3), tgkill (5), the argument rules, the
   * tree, refuse, allow */
  size_t rules_size = 0;
  for (size_t i = 0; i < kRuleCount; ++i) {
    if (setup || !kArgumentRules[i].setup_only) rules_size += RuleSize(&kArgumentRules[i]);
  }
  const size_t tree_start = 3 + 2 + 2 + 3 + 5 + rules_size;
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
  for (size_t i = 0; i < kRuleCount; ++i) {
    if (setup || !kArgumentRules[i].setup_only)
      EmitRule(&program, &kArgumentRules[i], allow, refuse);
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
