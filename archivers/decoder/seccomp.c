/* The system-call allow-list, built with libseccomp: it resolves names per architecture and
 * writes the BPF program, which a hand-written filter would have to do per architecture. */
#include <errno.h>
#include <seccomp.h>
#include <stddef.h>
#include <unistd.h>

#include "decoder/confine.h"

/* What reading archives and writing the extracted tree take: descriptors, files and folders
 * below a descriptor, memory, time, and leaving. No process, no socket, no exec, no ptrace,
 * no mount, no raising of limits. Names the running kernel lacks are skipped. */
static const char *const kAllowed[] = {
    "read",          "readv",        "pread64",        "write",
    "writev",        "pwrite64",     "lseek",          "close",
    "dup",           "dup3",         "fcntl",          "open",
    "openat",        "fstat",        "newfstatat",     "stat",
    "lstat",         "statx",        "fstatfs",        "statfs",
    "getdents64",    "readlinkat",   "faccessat",      "faccessat2",
    "access",        "mkdirat",      "unlinkat",       "renameat",
    "renameat2",     "linkat",       "symlinkat",      "fchmod",
    "fchmodat",      "utimensat",    "ftruncate",      "fallocate",
    "fsync",         "fdatasync",    "fadvise64",      "umask",
    "mmap",          "munmap",       "mremap",         "mprotect",
    "brk",           "madvise",      "futex",          "getrandom",
    "clock_gettime", "gettimeofday", "getpid",         "gettid",
    "getuid",        "geteuid",      "getgid",         "getegid",
    "sched_yield",   "rt_sigreturn", "rt_sigprocmask", "rt_sigaction",
    "exit",          "exit_group"};

int decoder_seccomp(void) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (filter == NULL) {
    errno = ENOMEM;
    return -1;
  }
  int status = 0;
  for (size_t i = 0; status == 0 && i < sizeof kAllowed / sizeof kAllowed[0]; ++i) {
    int call = seccomp_syscall_resolve_name(kAllowed[i]);
    if (call != __NR_SCMP_ERROR) status = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
  }
  /* abort() signals the process itself; no other process may be signalled. */
  if (status == 0) {
    status = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                              SCMP_A0(SCMP_CMP_EQ, (scmp_datum_t)getpid()));
  }
  if (status == 0) status = seccomp_load(filter);
  seccomp_release(filter);
  if (status != 0) {
    errno = -status;
    return -1;
  }
  return 0;
}
