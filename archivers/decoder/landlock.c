/* Landlock, through its system calls: the C library has no wrappers, and the kernel headers
 * of the build machine may be older than the kernel, so the later constants are spelled out. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "decoder/confine.h"

enum {
  kFsExecute = 1 << 0,
  kFsWriteFile = 1 << 1,
  kFsReadFile = 1 << 2,
  kFsReadDir = 1 << 3,
  kFsRemoveDir = 1 << 4,
  kFsRemoveFile = 1 << 5,
  kFsMakeChar = 1 << 6,
  kFsMakeDir = 1 << 7,
  kFsMakeReg = 1 << 8,
  kFsMakeSock = 1 << 9,
  kFsMakeFifo = 1 << 10,
  kFsMakeBlock = 1 << 11,
  kFsMakeSym = 1 << 12,
  kFsRefer = 1 << 13,    /* ABI 2 */
  kFsTruncate = 1 << 14, /* ABI 3 */
  kFsIoctlDev = 1 << 15, /* ABI 5 */
  kNetBindTcp = 1 << 0,  /* ABI 4 */
  kNetConnectTcp = 1 << 1,
  kScopeAbstractUnixSocket = 1 << 0, /* ABI 6 */
  kScopeSignal = 1 << 1,
};

/* The kernel's struct landlock_ruleset_attr as of ABI 6; older kernels take a prefix. */
struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};

/* What each ABI can deny, by version (index 0 unused). */
static const uint64_t kHandledFs[] = {
    0,
    0x1fff,
    0x1fff | kFsRefer,
    0x1fff | kFsRefer | kFsTruncate,
    0x1fff | kFsRefer | kFsTruncate,
    0x1fff | kFsRefer | kFsTruncate | kFsIoctlDev,
};
enum { kNewestKnownAbi = 5 };

/* Below the destination: everything but running programs and making devices, FIFOs and
 * sockets (the core refuses those members anyway). */
static const uint64_t kDestinationAccess = kFsWriteFile | kFsReadFile | kFsReadDir | kFsRemoveDir |
                                           kFsRemoveFile | kFsMakeDir | kFsMakeReg | kFsMakeSym |
                                           kFsRefer | kFsTruncate;

/* Asked of the kernel once a process: it does not change while the system runs, and a service's
 * workers inherit the answer. */
int decoder_landlock_abi(void) {
  static _Atomic int known = -1;
  if (known >= 0) return known;
  long abi = syscall(SYS_landlock_create_ruleset, NULL, 0, LANDLOCK_CREATE_RULESET_VERSION);
  known = abi > 0 ? (int)abi : 0;
  return known;
}

static int AddRule(int ruleset, int fd, uint64_t access, uint64_t handled) {
  struct stat st;
  int status = 0;
  if (fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
    /* A rule on a file may only carry the rights that apply to files. */
    if (!S_ISDIR(st.st_mode)) access &= kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate;
    struct landlock_path_beneath_attr rule = {.allowed_access = access & handled, .parent_fd = fd};
    if (rule.allowed_access != 0 &&
        syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
      status = -1;
    }
  }
  return status;
}

int decoder_landlock(int destination, const int *readable, size_t readable_count, int cap) {
  int abi = decoder_landlock_abi();
  if (abi == 0) return 0;
  if (cap > 0 && abi > cap) abi = cap;
  const int known = abi > kNewestKnownAbi ? kNewestKnownAbi : abi;
  struct RulesetAttr attr = {.handled_access_fs = kHandledFs[known]};
  size_t attr_size = sizeof attr.handled_access_fs;
  if (abi >= 4) {
    attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
    attr_size += sizeof attr.handled_access_net;
  }
  if (abi >= 6) {
    attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
    attr_size += sizeof attr.scoped;
  }
  int ruleset = (int)syscall(SYS_landlock_create_ruleset, &attr, attr_size, 0);
  if (ruleset < 0) return -1;
  int status = 0;
  if (destination >= 0) {
    status = AddRule(ruleset, destination, kDestinationAccess, attr.handled_access_fs);
  }
  for (size_t i = 0; status == 0 && i < readable_count; ++i) {
    status = AddRule(ruleset, readable[i], kFsReadFile | kFsReadDir, attr.handled_access_fs);
  }
  if (status == 0) {
    /* no_new_privs is set already (decoder_limit_process); repeated here, as the kernel
     * demands it, so that this function stands alone. */
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
      status = -1;
    }
  }
  int saved = errno;
  close(ruleset);
  errno = saved;
  return status == 0 ? abi : -1;
}
