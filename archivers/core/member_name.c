/* member_name.c - the charset rule for undeclared member names and the escaped form. */
#include "core/member_name.h"

#include <string.h>

static bool check_utf8(const char *text, size_t size, bool *multibyte) {
  const unsigned char *p = (const unsigned char *)text;
  *multibyte = false;
  size_t i = 0;
  while (i < size) {
    unsigned c = p[i];
    size_t length;
    unsigned min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000;
    } else {
      return false;
    }
    if (size - i < length) return false;
    unsigned code = c & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i + k] & 0x3Fu);
    }
    /* Overlong forms, surrogates and values past U+10FFFF are not UTF-8. */
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    *multibyte = true;
    i += length;
  }
  return true;
}

bool member_name_is_utf8(const char *text, size_t size) {
  bool multibyte;
  return check_utf8(text, size, &multibyte);
}

bool member_name_is_multibyte_utf8(const char *text, size_t size) {
  bool multibyte;
  return check_utf8(text, size, &multibyte) && multibyte;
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
