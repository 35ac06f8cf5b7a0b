/* arclib-decoder: unpacks one archive for a front-end library, confined (see protocol.h),
 * or serves a caller's requests, one worker each (service.c).
 *
 * Before the archive is read: limits, no_new_privs, Landlock (writes below the destination,
 * reads of the archive and its volumes) and the seccomp allow-list. What the core loads
 * lazily (the UTF-8 locale, the CP932 converter) is loaded first, while it still may be. */
#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "core/archiver.h"
#include "core/internal.h"
#include "decoder/confine.h"
#include "decoder/decoder.h"
#include "decoder/protocol.h"
#include "decoder/test_hooks.h"

enum { kBadCall = 0x8001, kInternal = 0x8007, kMaxReadable = 10001 };

/* Set by the build: sanitizers reserve terabytes of address space and stop the world with
 * ptrace, so such a build keeps neither RLIMIT_AS nor the seccomp filter. */
#ifndef DECODER_SANITIZED
#define DECODER_SANITIZED 0
#endif

typedef struct Readable {
  const char *paths[kMaxReadable];
  char *owned[kMaxReadable];
  size_t count;
} Readable;

static bool AddReadable(void *context, char *path) {
  Readable *readable = context;
  if (readable->count + 1 >= kMaxReadable) {
    free(path);
    return false;
  }
  readable->owned[readable->count] = path;
  readable->paths[readable->count++] = path;
  return true;
}

/* The archive and the further files the core reads with it (the volumes of a RAR set, the
 * cabinets of a CAB set), as far as they are there. */
static void CollectReadable(const archiver_format *format, const char *archive,
                            Readable *readable) {
  readable->paths[readable->count++] = archive;
  if (format->set_files != NULL) format->set_files(archive, AddReadable, readable);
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
}

int decoder_filter_ahead(void) {
  if (DECODER_SANITIZED) return 0;
  if (decoder_seccomp(1) != 0) return -1;
  filtered_ahead = 1;
  return 0;
}

static int Confine(const char *destination, const char *archive, const archiver_format *format,
                   const DecoderLimits *limits, const char *switches, char *message) {
  DecoderLimits kept = *limits;
  if (DECODER_SANITIZED) kept.memory_mb = 0;
  if (decoder_limit_process(&kept) != 0) {
    snprintf(message, DECODER_MESSAGE_SIZE, "cannot set the decoder's limits: %s", strerror(errno));
    return -1;
  }
  decoder_prepare();
  if (strchr(switches, 'l') != NULL) {
    static Readable readable;
    CollectReadable(format, archive, &readable);
    /* The leak checker of a sanitized build reads /proc/self/task at exit. */
    if (DECODER_SANITIZED) readable.paths[readable.count++] = "/proc/self/task";
    int abi = decoder_landlock(destination, readable.paths, readable.count);
    for (size_t i = 1; i < readable.count; ++i) free(readable.owned[i]);
    if (abi < 0) {
      snprintf(message, DECODER_MESSAGE_SIZE, "cannot confine the decoder: %s", strerror(errno));
      return -1;
    }
  }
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

int decoder_run(char *const *args) {
  char message[DECODER_MESSAGE_SIZE] = "";
  DecoderLimits limits;
  const archiver_format *format = archiver_format_named(args[1]);
  if (format == NULL || !ParseLimit(args[4], &limits.memory_mb) ||
      !ParseLimit(args[5], &limits.cpu_seconds) || !ParseLimit(args[6], &limits.open_files)) {
    return Report(kBadCall, "bad decoder call");
  }
  const int extract = strcmp(args[0], "extract") == 0;
  if (!extract && strcmp(args[0], "probe") != 0) return Report(kBadCall, "bad decoder call");
  const char *archive = args[2], *destination = extract ? args[3] : NULL;
  /* The time zone is read while /etc/localtime can still be opened: confined, the C library
   * would try it again for each member's time and fall back to UTC. Named in TZ, it is not
   * looked at again at all, which keeps the threads from queueing on the time-zone lock. */
  setenv("TZ", ":/etc/localtime", 0);
  tzset();
  if (Confine(destination, archive, format, &limits, args[7], message) != 0) {
    return Report(kInternal, message);
  }
  int code = decoder_test_hook(archive, message, sizeof message);
  if (code < 0) {
    const archiver_watch watch = {NULL, ReportMember, NULL, NULL, 0};
    const int watched = strchr(args[7], 'm') != NULL;
    code = extract ? archiver_extract_watched(format, archive, destination, message, sizeof message,
                                              watched ? &watch : NULL)
                   : archiver_probe(format, archive);
  }
  return Report(code, message);
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], DECODER_SERVE_ARGUMENT) == 0) return decoder_serve(argv[2]);
  if (argc != DECODER_ARGUMENT_COUNT) return Report(kBadCall, "bad decoder call");
  return decoder_run(argv + 1);
}
