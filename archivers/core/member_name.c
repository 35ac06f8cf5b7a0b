/* member_name.c - the charset rule for undeclared member names and the escaped form. */
#include "core/member_name.h"

#include "core/internal.h"

#include <stdint.h>
#include <string.h>

/* Turns the raw bytes of a name without a declared charset into text. member_name_read_undeclared
   tries the readings in a fixed order and reports which one it took: UTF-8 with at least one
   non-ASCII byte, CP932 through the caller's converter, CP437 if allowed, and last the escaped
   form, which is plain ASCII. Each later reading is reached only when the ones before it declined. */
bool member_name_is_utf8(const char *text, size_t size) {
  return archiver_is_valid_utf8(text, size);
}

/* A pure ASCII or empty name answers false, so it passes on to the later readings. */
bool member_name_is_multibyte_utf8(const char *text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if ((unsigned char)text[i] >= 0x80) return archiver_is_valid_utf8(text, size);
  }
  return false;
}

/* '%' is escaped as well, so that a literal "%95" (written "%2595") stays distinct from the byte
   0x95 (written "%95"). A result that does not fit is dropped whole: empty text and 0. */
size_t member_name_escape(const char *raw, size_t size, char *out, size_t out_size) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t at = 0;
  if (out_size == 0) return 0;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = (unsigned char)raw[i];
    const bool escape = c >= 0x80 || c == '%';
    /* Using >= keeps one byte for the NUL: a single escaped byte needs an out_size of 4, since 0 +
       3 >= 3 fails. */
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

/* The characters of CP437's bytes 0x80 to 0xFF. */
static const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

/* Takes no output size: `out` must have room for three bytes per input byte and the NUL. Every
   byte has a character, so this cannot fail. */
size_t member_name_from_cp437(const char *raw, size_t size, char *out) {
  size_t at = 0;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = (unsigned char)raw[i];
    const unsigned code = c < 0x80 ? c : kCp437High[c - 0x80];
    if (code < 0x80) {
      out[at++] = (char)code;
    } else if (code < 0x800) {
      /* 0x80 maps to 0x00C7, which becomes C3 87. */
      out[at++] = (char)(0xC0 | (code >> 6));
      out[at++] = (char)(0x80 | (code & 0x3F));
    } else {
      /* 0xB0 maps to 0x2591, which becomes E2 96 91. */
      out[at++] = (char)(0xE0 | (code >> 12));
      out[at++] = (char)(0x80 | ((code >> 6) & 0x3F));
      out[at++] = (char)(0x80 | (code & 0x3F));
    }
  }
  out[at] = '\0';
  return at;
}

member_name_reading member_name_read_undeclared(const char *raw, size_t size,
                                                member_name_cp932_converter cp932, void *context,
                                                bool cp437, char *out, size_t out_size,
                                                size_t *length) {
  *length = 0;
  /* Checked once up front, because the copy and the CP437 conversion below do not check the size
     themselves. Too small a buffer gives empty text with length 0, reported as escaped. */
  if (out_size < MEMBER_NAME_BUFFER_SIZE(size)) {
    if (out_size > 0) out[0] = '\0';
    return MEMBER_NAME_ESCAPED;
  }
  /* Comes before CP932, since many UTF-8 sequences are also valid CP932 and would be misread. */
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
  if (cp437) {
    *length = member_name_from_cp437(raw, size, out);
    return MEMBER_NAME_CP437;
  }
  *length = member_name_escape(raw, size, out, out_size);
  return MEMBER_NAME_ESCAPED;
}
