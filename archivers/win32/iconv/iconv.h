/* iconv.h for the Win32 DLLs: the one conversion the core asks for, Shift-JIS (CP932) to
 * UTF-8, done by Windows with code page 932 named explicitly. Any other pair is refused as an
 * unknown conversion (EINVAL), as iconv_open() does. */
#ifndef ARCHIVERS_WIN32_ICONV_H
#define ARCHIVERS_WIN32_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct archivers_iconv *iconv_t;

iconv_t iconv_open(const char *to, const char *from);
/* Converts the whole of the input or nothing: the text is a short member name, so a
 * conversion that cannot finish (invalid input, too little room) reports EILSEQ or E2BIG,
 * moves nothing and answers (size_t)-1. NULL input resets, which is a no-op here. */
size_t iconv(iconv_t cd, char **in, size_t *in_left, char **out, size_t *out_left);
int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif

#endif
