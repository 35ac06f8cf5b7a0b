/* member_name.h - reading a member name that its archive does not declare a charset for, and a
 * lossless escaped form for a name that is valid in no charset tried.
 *
 * Undeclared names (ZIP without the UTF-8 flag, LZH without a code-page or UTF-16 header, CAB
 * without the UTF-8 attribute, RAR 4 without the Unicode flag) are taken as their raw bytes:
 * - valid UTF-8 holding at least one multi-byte sequence: UTF-8, as it is;
 * - otherwise valid CP932 (plain ASCII included): converted from CP932;
 * - otherwise, in a format whose own default charset is CP437 (ZIP without the UTF-8 flag),
 *   converted from CP437, in which every byte is a character;
 * - otherwise escaped.
 * Escaping writes every byte 0x80-0xFF, and every '%', as '%' and two upper-case hex digits;
 * all other bytes stay, separators included. It is undone by reading each "%XX" back as one
 * byte, so the original bytes are never lost. */
#ifndef ARCHIVERS_CORE_MEMBER_NAME_H
#define ARCHIVERS_CORE_MEMBER_NAME_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum member_name_reading {
  MEMBER_NAME_UTF8 = 0,
  MEMBER_NAME_CP932,
  MEMBER_NAME_CP437,
  MEMBER_NAME_ESCAPED
} member_name_reading;

/* The room any reading of a `size`-byte name needs, its NUL included: a byte becomes at most
 * three (an escape, or a half-width katakana in UTF-8). */
#define MEMBER_NAME_BUFFER_SIZE(size) (3 * (size) + 1)

bool member_name_is_utf8(const char *text, size_t size);
/* Valid UTF-8 with at least one byte above 0x7F. */
bool member_name_is_multibyte_utf8(const char *text, size_t size);

/* Writes the escaped form of `raw` and a NUL into `out` (room: MEMBER_NAME_BUFFER_SIZE(size));
 * answers its length, or 0 (with `out` holding "") when `out_size` is too small. */
size_t member_name_escape(const char *raw, size_t size, char *out, size_t out_size);

/* Converts all `length` bytes of CP932 `text` into UTF-8 in `out` (NUL-terminated, bounded by
 * `size`): false when `text` is no valid CP932 or the result does not fit. The core passes the
 * OS layer's converter (archiver_os_cp932_to_utf8). */
typedef bool (*member_name_cp932_converter)(void *context, const char *text, size_t length,
                                            char *out, size_t size);

/* Writes `raw` read as CP437 into `out` (room: MEMBER_NAME_BUFFER_SIZE(size)) as UTF-8 and a
 * NUL; answers its length. Bytes below 0x80 stay as they are. */
size_t member_name_from_cp437(const char *raw, size_t size, char *out);

/* Reads the undeclared name `raw` by the rule above into `out` (room:
 * MEMBER_NAME_BUFFER_SIZE(size)), NUL-terminated, and answers which reading it took;
 * `*length` gets the length written. Without a converter (`cp932` NULL) the CP932 step is
 * left out; `cp437` is true in a format whose default is CP437. A too small `out` gives ""
 * read as escaped. */
member_name_reading member_name_read_undeclared(const char *raw, size_t size,
                                                member_name_cp932_converter cp932, void *context,
                                                bool cp437, char *out, size_t out_size,
                                                size_t *length);

#ifdef __cplusplus
}
#endif

#endif
