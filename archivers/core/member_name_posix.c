/* member_name_posix.c - CP932 names into UTF-8 with iconv (POSIX). */
#include <iconv.h>

#include "core/member_name.h"

ptrdiff_t member_name_cp932_to_utf8(const char *in, size_t size, char *out, size_t out_size) {
  if (out_size == 0) return -1;
  /* A converter of its own per call: iconv_t keeps a shift state and calls may run in several
   * threads at once. */
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == (iconv_t)-1) return -1;
  char *in_at = (char *)in;
  size_t in_left = size;
  char *out_at = out;
  size_t out_left = out_size - 1;
  size_t status = iconv(cd, &in_at, &in_left, &out_at, &out_left);
  iconv_close(cd);
  if (status == (size_t)-1 || in_left != 0) return -1;
  *out_at = '\0';
  return out_at - out;
}
