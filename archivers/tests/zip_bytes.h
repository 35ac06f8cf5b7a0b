// zip_bytes.h - archives written byte by byte for the tests of both targets: zlib streams,
// zstd frames of one raw block, and ZIPs whose every field the test chooses; and the table of
// ZIP members that unzip and 7-Zip read, the damage beside them and the methods no decoder here
// unpacks, with the result each must give.
#ifndef ARCHIVERS_TESTS_ZIP_BYTES_H
#define ARCHIVERS_TESTS_ZIP_BYTES_H

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/archiver.h"

namespace zip_bytes {

// `data` compressed by zlib in one go; `window_bits` as deflateInit2 takes them (-15: raw
// deflate, 16 + 15: gzip).
inline std::string Deflate(const std::string& data, int window_bits, int level = 6) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct RawMember {
  std::string name, data;
  uint16_t method = 0;  // 0 stored, 8 deflate, 93 zstd; others are written stored
  std::string local_extra = {}, central_extra = {};
  std::string after_stream = {};  // bytes after the compressed stream, inside the declared size
  int64_t size_change = 0;        // added to the declared compressed size
  uint32_t crc_change = 0;        // xor-ed into the declared CRC
  int64_t data_size_change = 0;   // added to the declared uncompressed size
  std::string packed = {};        // when not empty: the bytes stored, in place of `data` packed
  uint16_t made_by = 20;          // the writer's host in the high byte (0 MS-DOS, 3 Unix, 10 NTFS)
  uint32_t external = 0;          // external attributes: MS-DOS ones in the low byte
  uint16_t flags = 0;             // 0x0800: the name is UTF-8
};

inline void Put16(std::string* out, unsigned value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void Put32(std::string* out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// A zstd frame of one raw block: magic, a single-segment header with a one-byte content size,
// the last block's three-byte header, the bytes.
inline std::string ZstdFrame(const std::string& data) {
  std::string out("\x28\xB5\x2F\xFD\x20", 5);
  out.push_back(static_cast<char>(data.size()));
  const uint32_t block = 1 | (static_cast<uint32_t>(data.size()) << 3);
  out.push_back(static_cast<char>(block & 0xFF));
  out.push_back(static_cast<char>((block >> 8) & 0xFF));
  out.push_back(static_cast<char>((block >> 16) & 0xFF));
  return out + data;
}

inline std::string Extra(uint16_t id, const std::string& data) {
  std::string out;
  Put16(&out, id);
  Put16(&out, static_cast<unsigned>(data.size()));
  return out + data;
}

// Universal time, modification only.
inline const std::string kTime = Extra(0x5455, std::string("\x01\x00\xF1\x53\x5F", 5));

inline std::string RawZip(const std::vector<RawMember>& members) {
  std::string body, directory;
  for (const RawMember& m : members) {
    std::string packed = !m.packed.empty() ? m.packed
                         : m.method == 8   ? Deflate(m.data, -15)
                         : m.method == 93  ? ZstdFrame(m.data)
                                           : m.data;
    packed += m.after_stream;
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
                                    static_cast<uInt>(m.data.size()))) ^
        m.crc_change;
    const uint32_t size = static_cast<uint32_t>(packed.size() + m.size_change);
    auto header = [&](std::string* out, const std::string& extra) {
      Put16(out, 20);  // version needed
      Put16(out, m.flags);
      Put16(out, m.method);
      Put32(out, 0x00210000);  // DOS time and date
      Put32(out, crc);
      Put32(out, size);
      Put32(out, static_cast<uint32_t>(m.data.size() + m.data_size_change));
      Put16(out, static_cast<unsigned>(m.name.size()));
      Put16(out, static_cast<unsigned>(extra.size()));
    };
    std::string central;
    Put32(&central, 0x02014b50);
    Put16(&central, m.made_by);
    header(&central, m.central_extra);
    Put16(&central, 0);  // comment
    Put16(&central, 0);  // disk
    Put16(&central, 0);  // internal attributes
    Put32(&central, m.external);
    Put32(&central, static_cast<uint32_t>(body.size()));
    directory += central + m.name + m.central_extra;
    Put32(&body, 0x04034b50);
    header(&body, m.local_extra);
    body += m.name + m.local_extra + packed;
  }
  std::string end;
  Put32(&end, 0x06054b50);
  Put32(&end, 0);
  Put16(&end, static_cast<unsigned>(members.size()));
  Put16(&end, static_cast<unsigned>(members.size()));
  Put32(&end, static_cast<uint32_t>(directory.size()));
  Put32(&end, static_cast<uint32_t>(body.size()));
  Put16(&end, 0);
  return body + directory + end;
}

// A Unix id field that claims 88 bytes where 4 follow.
inline const std::string kOverflowing("\x75\x78\x58\x00\x01\x04\xE8\x03", 8);

struct MemberCase {
  const char* what;
  RawMember member;  // "m.txt", between "before.txt" (stored) and "after.txt" (deflated)
  int result;
  const char* message;  // part of the message
};

// Each case's archive, and what it must give: the members around "m.txt" are extracted
// whatever it holds, "m.txt" itself only when the result is 0.
inline std::string CaseArchive(const MemberCase& c) {
  return RawZip({{"before.txt", "before\n"}, c.member, {"after.txt", "after\n", 8}});
}

inline std::vector<MemberCase> MemberCases() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "a line of text that repeats\n";
  const std::string ff8(8, '\xFF');
  return {
      {"0xFF bytes after the last extra field",
       {"m.txt", text, 8, kTime + "\xFF\xFF\xFF", kTime},
       ARCHIVER_OK,
       ""},
      {"0xFF padding longer than a field's header",
       {"m.txt", text, 8, kTime + ff8, kTime + ff8},
       ARCHIVER_OK,
       ""},
      {"only 0xFF in the extra data", {"m.txt", text, 0, "\xFF\xFF", "\xFF\xFF"}, ARCHIVER_OK, ""},
      {"an extra field whose length runs past the extra data",
       {"m.txt", text, 8, kTime + kOverflowing, kTime + kOverflowing},
       ARCHIVER_OK,
       ""},
      {"bytes after the deflate stream, inside its declared size",
       {"m.txt", text, 8, "", "", "junk after the stream"},
       ARCHIVER_OK,
       ""},
      {"a zstd member", {"m.txt", "a line of text\n", 93}, ARCHIVER_OK, ""},
      // What stays an error next to those.
      {"a stream longer than its declared size",
       {"m.txt", text, 8, "", "", "", -4},
       ARCHIVER_CANNOT_READ,
       "m.txt"},
      {"bytes after the stream and a wrong CRC",
       {"m.txt", text, 8, "", "", "junk", 0, 1},
       ARCHIVER_CANNOT_READ,
       "CRC"},
      // Methods no decoder here unpacks.
      {"Deflate64", {"m.txt", text, 9}, ARCHIVER_UNSUPPORTED, "deflation-64-bit): m.txt"},
      {"Implode", {"m.txt", text, 6}, ARCHIVER_UNSUPPORTED, "imploded): m.txt"},
      {"Shrink", {"m.txt", text, 1}, ARCHIVER_UNSUPPORTED, "shrinking): m.txt"},
  };
}

}  // namespace zip_bytes

#endif
