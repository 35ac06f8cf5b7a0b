/* member_name_win32.c - CP932 names into UTF-8 with the Win32 code-page functions. */
#include <windows.h>

#include <stdlib.h>

#include "core/member_name.h"

ptrdiff_t member_name_cp932_to_utf8(const char *in, size_t size, char *out, size_t out_size) {
  if (out_size == 0 || size > 0x10000000) return -1;
  if (size == 0) {
    out[0] = '\0';
    return 0;
  }
  /* MB_ERR_INVALID_CHARS: bytes that are no CP932 character fail instead of becoming '?'. */
  int wide_size = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, in, (int)size, NULL, 0);
  if (wide_size <= 0) return -1;
  wchar_t *wide = malloc((size_t)wide_size * sizeof *wide);
  if (wide == NULL) return -1;
  MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, in, (int)size, wide, wide_size);
  int length =
      WideCharToMultiByte(CP_UTF8, 0, wide, wide_size, out, (int)(out_size - 1), NULL, NULL);
  free(wide);
  if (length <= 0) return -1;
  out[length] = '\0';
  return length;
}
