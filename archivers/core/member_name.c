/* member_name.c - the charset rule for undeclared member names and the escaped form. */
#include "core/member_name.h"

#include "core/internal.h"

#include <string.h>

bool member_name_is_utf8(const char *text, size_t size) {
  return archiver_is_valid_utf8(text, size);
}

bool member_name_is_multibyte_utf8(const char *text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if ((unsigned char)text[i] >= 0x80) return archiver_is_valid_utf8(text, size);
  }
  return false;
}

size_t member_name_escape(const char *raw, size_t size, char *out, size_t out_size) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t at = 0;
  if (out_size == 0) return 0;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = (unsigned char)raw[i];
    const bool escape = c >= 0x80 || c == '%';
    if (at + (escape ? 3 : 1) >= out_size) {
      out[0] = '\0';
      return 0;
    }
    if (escape) {
      out[at++] = '%';
      out[at++] = kHex[c >> 4];
      out[at++] = kHex[c & 0xF];
    } else {
      out[at++] = (char)c;
    }
  }
  out[at] = '\0';
  return at;
}

member_name_reading member_name_read_undeclared(const char *raw, size_t size,
                                                member_name_cp932_converter cp932, void *context,
                                                char *out, size_t out_size, size_t *length) {
  *length = 0;
  if (out_size < MEMBER_NAME_BUFFER_SIZE(size)) {
    if (out_size > 0) out[0] = '\0';
    return MEMBER_NAME_ESCAPED;
  }
  if (member_name_is_multibyte_utf8(raw, size)) {
    memcpy(out, raw, size);
    out[size] = '\0';
    *length = size;
    return MEMBER_NAME_UTF8;
  }
  if (cp932 != NULL && cp932(context, raw, size, out, out_size)) {
    *length = strlen(out);
    return MEMBER_NAME_CP932;
  }
  *length = member_name_escape(raw, size, out, out_size);
  return MEMBER_NAME_ESCAPED;
}
