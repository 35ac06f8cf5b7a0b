/* archive_end.c - the end marks of LZH and RAR, looked for after the reader is done. */
#include "core/archive_end.h"

#include <string.h>

/* Read exactly `size` bytes at `offset`: 1, 0 when the file ends first, -1 on an error. */
static int read_exact(const archive_end_input *input, int64_t offset, void *buffer, size_t size) {
  if (offset < 0 || offset > input->size || (int64_t)size > input->size - offset) return 0;
  ptrdiff_t got = input->read_at(input->context, offset, buffer, size);
  if (got < 0) return -1;
  return (size_t)got == size ? 1 : 0;
}

archive_end_verdict archive_end_check_lzh(const archive_end_input *input) {
  unsigned char mark;
  int status = read_exact(input, input->consumed, &mark, 1);
  if (status < 0) return ARCHIVE_END_READ_FAILED;
  return status == 1 && mark == 0 ? ARCHIVE_END_COMPLETE : ARCHIVE_END_CUT_SHORT;
}

/* --- RAR --------------------------------------------------------------------------------- */

enum {
  kSfxSearchLimit = 1024 * 1024, /* beyond what libarchive searches for a stub's end */
  kSearchWindow = 64 * 1024
};

static const unsigned char kRar4Signature[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
static const unsigned char kRar5Signature[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

/* The offset of the first signature and whether it is RAR 5; -1 when none, -2 on an error. */
static int64_t find_signature(const archive_end_input *input, bool *rar5) {
  unsigned char window[kSearchWindow];
  const size_t overlap = sizeof kRar5Signature - 1;
  for (int64_t start = 0; start < kSfxSearchLimit && start < input->size;
       start += kSearchWindow - overlap) {
    ptrdiff_t got = input->read_at(input->context, start, window, sizeof window);
    if (got < 0) return -2;
    for (ptrdiff_t i = 0; i + (ptrdiff_t)sizeof kRar4Signature <= got; ++i) {
      if (memcmp(window + i, kRar4Signature, 6) != 0) continue;
      if (window[i + 6] == 0x00) {
        *rar5 = false;
        return start + i;
      }
      if (i + (ptrdiff_t)sizeof kRar5Signature <= got &&
          memcmp(window + i, kRar5Signature, sizeof kRar5Signature) == 0) {
        *rar5 = true;
        return start + i;
      }
    }
    if (got < (ptrdiff_t)sizeof window) break;
  }
  return -1;
}

static uint32_t little16(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }

static uint64_t little32(const unsigned char *p) {
  return (uint64_t)little16(p) | (uint64_t)little16(p + 2) << 16;
}

enum {
  kRar4MainHeader = 0x73,
  kRar4FileHeader = 0x74,
  kRar4SubBlock = 0x7A,
  kRar4EndBlock = 0x7B,
  kRar4LongBlock = 0x8000,     /* a data size follows the fixed part of the header */
  kRar4LargeFile = 0x0100,     /* file headers: a high 32 bits of the data size at 32 */
  kRar4HeadersEncrypted = 0x80 /* main header */
};

/* Block: CRC 2, type 1, flags 2, header size 2, then for files and long blocks a data size 4. */
static archive_end_verdict walk_rar4(const archive_end_input *input, int64_t offset) {
  for (;;) {
    if (offset == input->size) return ARCHIVE_END_COMPLETE;
    unsigned char head[36];
    int status = read_exact(input, offset, head, 7);
    if (status <= 0) return status < 0 ? ARCHIVE_END_READ_FAILED : ARCHIVE_END_CUT_SHORT;
    const unsigned type = head[2];
    const uint32_t flags = little16(head + 3);
    const uint32_t header_size = little16(head + 5);
    if (header_size < 7) return ARCHIVE_END_CUT_SHORT;
    if (type == kRar4MainHeader && (flags & kRar4HeadersEncrypted)) return ARCHIVE_END_UNKNOWN;
    if (type == kRar4EndBlock) {
      return header_size <= input->size - offset ? ARCHIVE_END_COMPLETE : ARCHIVE_END_CUT_SHORT;
    }
    uint64_t data_size = 0;
    const bool file = type == kRar4FileHeader || type == kRar4SubBlock;
    if (file || (flags & kRar4LongBlock)) {
      const bool large = file && (flags & kRar4LargeFile);
      status = read_exact(input, offset, head, large ? 36 : 11);
      if (status <= 0) return status < 0 ? ARCHIVE_END_READ_FAILED : ARCHIVE_END_CUT_SHORT;
      data_size = little32(head + 7);
      if (large) data_size |= little32(head + 32) << 32;
    }
    const uint64_t left = (uint64_t)(input->size - offset);
    if (header_size > left || data_size > left - header_size) return ARCHIVE_END_CUT_SHORT;
    offset += (int64_t)(header_size + data_size);
  }
}

/* A RAR 5 variable-length number: 7 bits a byte, lowest first, the top bit meaning "more".
 * Answers its length in bytes, 0 when it does not end within `size` or overflows. */
static size_t read_vint(const unsigned char *p, size_t size, uint64_t *value) {
  *value = 0;
  for (size_t i = 0; i < size && i < 10; ++i) {
    *value |= (uint64_t)(p[i] & 0x7F) << (7 * i);
    if ((p[i] & 0x80) == 0) return i + 1;
  }
  return 0;
}

enum { kRar5CryptHeader = 4, kRar5EndBlock = 5, kRar5HasExtra = 0x1, kRar5HasData = 0x2 };

/* Block: CRC 4, header size, then the header: type, flags, [extra size], [data size], ... */
static archive_end_verdict walk_rar5(const archive_end_input *input, int64_t offset) {
  for (;;) {
    unsigned char head[4 + 5 * 10];
    const int64_t left = input->size - offset;
    if (left <= 0) return ARCHIVE_END_CUT_SHORT;
    size_t have = left < (int64_t)sizeof head ? (size_t)left : sizeof head;
    if (read_exact(input, offset, head, have) < 0) return ARCHIVE_END_READ_FAILED;
    uint64_t header_size, type, flags, extra = 0, data_size = 0;
    size_t at = 4, n;
    if (have <= at || (n = read_vint(head + at, have - at, &header_size)) == 0) {
      return ARCHIVE_END_CUT_SHORT;
    }
    at += n;
    const uint64_t block_start = at;
    if ((n = read_vint(head + at, have - at, &type)) == 0) return ARCHIVE_END_CUT_SHORT;
    at += n;
    if ((n = read_vint(head + at, have - at, &flags)) == 0) return ARCHIVE_END_CUT_SHORT;
    at += n;
    if ((flags & kRar5HasExtra) && (n = read_vint(head + at, have - at, &extra)) == 0) {
      return ARCHIVE_END_CUT_SHORT;
    }
    at += (flags & kRar5HasExtra) ? n : 0;
    if ((flags & kRar5HasData) && read_vint(head + at, have - at, &data_size) == 0) {
      return ARCHIVE_END_CUT_SHORT;
    }
    if (header_size == 0 || header_size > (uint64_t)left - block_start) {
      return ARCHIVE_END_CUT_SHORT;
    }
    if (type == kRar5CryptHeader) return ARCHIVE_END_UNKNOWN;
    if (type == kRar5EndBlock) return ARCHIVE_END_COMPLETE;
    const uint64_t header_end = block_start + header_size;
    if (data_size > (uint64_t)left - header_end) return ARCHIVE_END_CUT_SHORT;
    offset += (int64_t)(header_end + data_size);
  }
}

archive_end_verdict archive_end_check_rar(const archive_end_input *input) {
  bool rar5 = false;
  int64_t signature = find_signature(input, &rar5);
  if (signature == -2) return ARCHIVE_END_READ_FAILED;
  if (signature < 0) return ARCHIVE_END_UNKNOWN;
  return rar5 ? walk_rar5(input, signature + (int64_t)sizeof kRar5Signature)
              : walk_rar4(input, signature + (int64_t)sizeof kRar4Signature);
}

/* --- Empty tar ------------------------------------------------------------------------- */

bool archive_end_empty_tar(uint64_t size, bool all_zero) {
  return all_zero && size % 512 == 0 && size <= ARCHIVE_END_EMPTY_TAR_LIMIT;
}
