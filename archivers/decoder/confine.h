/* confine.h - what the decoder gives up before it reads a byte of the archive. */
#ifndef ARCHIVERS_DECODER_CONFINE_H
#define ARCHIVERS_DECODER_CONFINE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DecoderLimits {
  unsigned long memory_mb;   /* RLIMIT_AS; 0: none */
  unsigned long cpu_seconds; /* RLIMIT_CPU; 0: none */
  unsigned long open_files;  /* RLIMIT_NOFILE; 0: left as inherited */
} DecoderLimits;

/* Sets the limits (soft and hard alike, so they cannot be raised again), no core dumps and
 * no_new_privs. Returns 0, or -1 with errno set. */
int decoder_limit_process(const DecoderLimits *limits);

/* The Landlock ABI version the kernel offers; 0 when it has none (or it is disabled). */
int decoder_landlock_abi(void);

/* Restricts the process with Landlock: every file-system access the ABI can name is denied
 * except writing and reading below the folder open as `destination` (-1: nowhere) and reading
 * the `readable_count` files (or folders, with what is below them) open as `readable`; TCP and,
 * from ABI 6, signals and abstract sockets outside the process are denied too. The rules are
 * the descriptors' files: no path is looked up. `cap` (when above 0) is the highest ABI used.
 * Returns the ABI used, 0 when the kernel has no Landlock, or -1 with errno set. */
int decoder_landlock(int destination, const int *readable, size_t readable_count, int cap);

/* Installs the seccomp allow-list: the calls reading an archive and writing files take;
 * any other call fails with EPERM. `setup` adds the calls a worker forked before its request
 * still makes to confine itself for it (service.c). Returns 0 (also where the kernel or the
 * architecture has no seccomp filters), or -1 with errno set. */
int decoder_seccomp(int setup);

#ifdef __cplusplus
}
#endif

#endif
