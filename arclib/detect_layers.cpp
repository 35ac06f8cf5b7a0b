// detect_layers.cpp - what detection tells after the fixed probes, where this OS's rules
// ask for more (kArcOsWiderDetection): the tar family (plain tar; tar in bzip2, xz or zstd)
// and the RAR and ZIP self-extractors; and the layer of a TAR the probes found (gzip).
#include <string.h>

#include "arclib/internal.h"
#include "arclib/platform.h"

namespace {

struct StreamMark {
  const char *bytes;
  uint32_t length;
  const char *then;  // the byte after them is one of these; nullptr: any
  uint32_t layer;
};

// Compression streams that hold a tar, by their first bytes (bzip2's fourth is its level).
const StreamMark kStreamMarks[] = {
    {"BZh", 3, "123456789", ARC_LAYER_BZIP2},
    {"\xFD"
     "7zXZ\0",
     6, nullptr, ARC_LAYER_XZ},
    {"\x28\xB5\x2F\xFD", 4, nullptr, ARC_LAYER_ZSTD},
};

const uint32_t kTarBlock = 512;
// A self-extractor's program comes first; its archive starts within this many bytes.
const uint32_t kSfxScan = 1024 * 1024;
// A ZIP's end record, with a comment of at most 65535 bytes, is within this of the end.
const uint32_t kEndRecordScan = 22 + 65535;

// The octal number of a tar header field: digits after blanks, ended by a blank or NUL.
bool ReadOctal(const unsigned char *field, uint32_t size, uint32_t *value) {
  uint32_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  uint32_t digits = 0;
  *value = 0;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
    *value = *value * 8 + (field[i] - '0');
  }
  return digits > 0 && (i == size || field[i] == ' ' || field[i] == '\0');
}

// A tar header block, v7, ustar or GNU alike: a name, and the checksum every kind carries,
// the sum of the block's bytes with its own field as blanks (old writers summed them signed).
bool IsTarHeader(const unsigned char *block) {
  if (block[0] == '\0') return false;
  uint32_t stored = 0;
  if (!ReadOctal(block + 148, 8, &stored)) return false;
  uint32_t sum = 0;
  int32_t signed_sum = 0;
  for (uint32_t i = 0; i < kTarBlock; ++i) {
    unsigned char byte = (i >= 148 && i < 156) ? ' ' : block[i];
    sum += byte;
    signed_sum += static_cast<signed char>(byte);
  }
  return sum == stored || signed_sum == static_cast<int32_t>(stored);
}

// Calls `found(offset)` for each place in [from, to) of the file where `mark` starts, the
// file read in chunks that overlap by the mark's length; stops at the first true answer.
template <typename Found>
bool ScanFor(ArcOsFile file, int64_t from, int64_t to, const char *mark, uint32_t mark_length,
             Found found) {
  unsigned char chunk[16 * 1024];
  for (int64_t at = from; at < to; at += sizeof chunk - mark_length) {
    uint32_t want = to - at < int64_t(sizeof chunk) ? uint32_t(to - at) : uint32_t(sizeof chunk);
    uint32_t length = ArcOsReadAt(file, at, chunk, want);
    for (uint32_t i = 0; i + mark_length <= length; ++i) {
      if (chunk[i] == static_cast<unsigned char>(mark[0]) &&
          memcmp(chunk + i, mark, mark_length) == 0 && found(at + i)) {
        return true;
      }
    }
    if (length < want || length <= mark_length) break;
  }
  return false;
}

bool StartsAsProgram(const unsigned char *head, uint32_t length) {
  return length >= 4 && (memcmp(head, "MZ", 2) == 0 || memcmp(head,
                                                              "\x7F"
                                                              "ELF",
                                                              4) == 0);
}

// RAR's mark (RAR 4: ...07 00, RAR 5: ...07 01 00) within the first MiB, or a ZIP end record
// whose comment reaches exactly to the end of the file.
ArcFormat DetectSelfExtractor(ArcOsFile file, int64_t size) {
  auto rar = [&](int64_t offset) {
    unsigned char mark[8] = {0};
    ArcOsReadAt(file, offset, mark, sizeof mark);
    return mark[6] == 0x00 || (mark[6] == 0x01 && mark[7] == 0x00);
  };
  int64_t head_end = size < int64_t(kSfxScan) ? size : int64_t(kSfxScan);
  if (ScanFor(file, 0, head_end, "Rar!\x1A\x07", 6, rar)) return ARC_FORMAT_RAR;
  auto end_record = [&](int64_t offset) {
    unsigned char record[22];
    if (ArcOsReadAt(file, offset, record, sizeof record) != sizeof record) return false;
    uint32_t comment = record[20] | (record[21] << 8);
    return offset + 22 + int64_t(comment) == size;
  };
  int64_t tail_start = size > int64_t(kEndRecordScan) ? size - kEndRecordScan : 0;
  if (ScanFor(file, tail_start, size, "PK\x05\x06", 4, end_record)) return ARC_FORMAT_ZIP;
  return ARC_FORMAT_NONE;
}

}  // namespace

ArcFormat ArcDetectLayers(ArcOsFile file, int64_t size, ArcFormat format, uint32_t *layer) {
  *layer = ARC_LAYER_NONE;
  if (format == ARC_FORMAT_TAR) *layer = ARC_LAYER_GZIP;
  if (format != ARC_FORMAT_NONE || !kArcOsWiderDetection) return format;
  unsigned char head[kTarBlock];
  uint32_t length = ArcOsReadAt(file, 0, head, sizeof head);
  for (const StreamMark &mark : kStreamMarks) {
    if (length > mark.length && memcmp(head, mark.bytes, mark.length) == 0 &&
        (mark.then == nullptr ||
         (head[mark.length] != '\0' && strchr(mark.then, head[mark.length]) != nullptr))) {
      *layer = mark.layer;
      return ARC_FORMAT_TAR;
    }
  }
  if (length == kTarBlock && IsTarHeader(head)) return ARC_FORMAT_TAR;
  if (!StartsAsProgram(head, length)) return ARC_FORMAT_NONE;
  format = DetectSelfExtractor(file, size);
  if (format != ARC_FORMAT_NONE) *layer = ARC_LAYER_SFX;
  return format;
}
