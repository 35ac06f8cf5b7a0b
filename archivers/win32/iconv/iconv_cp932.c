/* The CP932-to-UTF-8 conversion of iconv.h, through the Windows code-page functions. */
#include "iconv.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* Converts by way of UTF-16: iconv() measures, allocates and fills a wide buffer, then measures
   the UTF-8 before writing it. iconv_open() hands out the address of one static object, which
   carries no state and only marks a handle as valid. The caller's pointers and counts move after
   both conversions, so an error return leaves them as they were. */
struct archivers_iconv {
  int unused;
};

static struct archivers_iconv cp932_to_utf8;

static int is_named(const char *name, const char *const *names) {
  for (; *names != NULL; names++) {
    if (_stricmp(name, *names) == 0) return 1;
  }
  return 0;
}

iconv_t iconv_open(const char *to, const char *from) {
  static const char *const utf8[] = {"UTF-8", "UTF8", NULL};
  static const char *const cp932[] = {"CP932", "SHIFT_JIS", "SJIS", "WINDOWS-31J", NULL};
  if (to == NULL || from == NULL || !is_named(to, utf8) || !is_named(from, cp932)) {
    errno = EINVAL;
    return (iconv_t)-1;
  }
  return &cp932_to_utf8;
}

size_t iconv(iconv_t cd, char **in, size_t *in_left, char **out, size_t *out_left) {
  if (cd != &cp932_to_utf8) {
    errno = EBADF;
    return (size_t)-1;
  }
  /* An empty input has to return here: MultiByteToWideChar fails on length 0, which would be
     reported as EILSEQ. */
  if (in == NULL || *in == NULL || *in_left == 0) return 0;
  /* Keeps the casts of *in_left to int below in range. */
  if (*in_left > INT_MAX / 2) {
    errno = E2BIG;
    return (size_t)-1;
  }
  int wide_length = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, *in, (int)*in_left, NULL, 0);
  if (wide_length <= 0) {
    errno = EILSEQ;
    return (size_t)-1;
  }
  wchar_t *wide = malloc((size_t)wide_length * sizeof *wide);
  if (wide == NULL) {
    errno = ENOMEM;
    return (size_t)-1;
  }
  MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, *in, (int)*in_left, wide, wide_length);
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, NULL, 0, NULL, NULL);
  /* For example 95 5C (表) becomes one wide unit and three UTF-8 bytes, so *out_left of 2 gives
     E2BIG. */
  if (length <= 0 || (size_t)length > *out_left) {
    free(wide);
    errno = length <= 0 ? EILSEQ : E2BIG;
    return (size_t)-1;
  }
  /* The length counts no terminator, so none is written. */
  WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, *out, length, NULL, NULL);
  free(wide);
  *in += *in_left;
  *in_left = 0;
  *out += length;
  *out_left -= (size_t)length;
  return 0;
}

/* The handle is static, so there is nothing to free. */
int iconv_close(iconv_t cd) { return cd == &cp932_to_utf8 ? 0 : -1; }
