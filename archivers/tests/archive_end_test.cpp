// The end checks on the real archives and on copies of them cut short.
#include "core/archive_end.h"
#include "core/internal.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/test_support.h"

namespace archivers_test {
namespace {

// An archive held in memory, passed to the end checks as their read callback plus context. The
// context must point to a Bytes that outlives the check. It holds its own copy of the data, so a
// string changed later has to be assigned again.
struct Bytes {
  std::string data;
  static ptrdiff_t ReadAt(void* context, int64_t offset, void* buffer, size_t size) {
    const std::string& data = static_cast<Bytes*>(context)->data;
    // An offset equal to the size is not an error: it falls through and reads 0 bytes, as at the
    // end of a file. One byte further gives -1.
    if (offset < 0 || static_cast<size_t>(offset) > data.size()) return -1;
    // A read that crosses the end comes back short: with 100 bytes of data, 7 bytes asked for at
    // offset 96 give 4.
    size_t n = std::min(size, data.size() - static_cast<size_t>(offset));
    memcpy(buffer, data.data() + offset, n);
    return static_cast<ptrdiff_t>(n);
  }
};

struct Read {
  int end;           // libarchive's last header status
  int64_t consumed;  // archive_filter_bytes(reader, 0) then
};

// Reads every header of `data` with libarchive's LZH and RAR readers, as extraction does.
Read ReadHeaders(const std::string& data) {
  struct archive* reader = archive_read_new();
  archive_read_support_format_lha(reader);
  archive_read_support_format_rar(reader);
  archive_read_support_format_rar5(reader);
  // The status of opening goes into `end` first, so a failed open skips the loop and is what the
  // caller sees.
  Read result{archive_read_open_memory(reader, data.data(), data.size()), 0};
  struct archive_entry* entry;
  if (result.end == ARCHIVE_OK) {
    // Warnings and retries go on to the next header, so the loop stops at the end of the archive
    // or at an error that ends reading. Member data is never asked for; libarchive skips it on the
    // way to the next header.
    do {
      result.end = archive_read_next_header(reader, &entry);
    } while (result.end == ARCHIVE_OK || result.end == ARCHIVE_WARN || result.end == ARCHIVE_RETRY);
  }
  // The count belongs to the reader, so it has to be taken before the reader is freed.
  result.consumed = archive_filter_bytes(reader, 0);
  archive_read_free(reader);
  return result;
}

// Gives the verdict of the end check registered for `format`. The headers are read first because
// the check also takes how far libarchive got. The format must have a check: the pointer is null
// for zip, cab and tar.
archive_end_verdict Check(const char* format, const std::string& data) {
  Bytes bytes{data};
  Read read = ReadHeaders(data);
  archive_end_input input{Bytes::ReadAt, &bytes, static_cast<int64_t>(data.size()), read.consumed};
  return archiver_format_named(format)->end_check(&input);
}

TEST(ArchiveEnd, EveryWholeArchiveIsComplete) {
  struct Case {
    const char* file;
    const char* format;
    archive_end_verdict verdict;
  };
  // Each volume of a set is judged by itself, so part1 and part2 are complete although the set
  // goes on. Encrypted headers give UNKNOWN, in RAR 4 and RAR 5 alike, rather than a false report
  // of a cut.
  const Case cases[] = {
      {"lzh_h0_lh5.lzh", "lzh", ARCHIVE_END_COMPLETE},
      {"lzh_h1_lh5.lzh", "lzh", ARCHIVE_END_COMPLETE},
      {"lzh_h2_lh0.lzh", "lzh", ARCHIVE_END_COMPLETE},
      {"lzh_h2_lh5.lzh", "lzh", ARCHIVE_END_COMPLETE},
      {"lzh_h2_lh6.lzh", "lzh", ARCHIVE_END_COMPLETE},
      {"lzh_h2_lh7.lzh", "lzh", ARCHIVE_END_COMPLETE},
      {"lzh_h3_lh5.lzh", "lzh", ARCHIVE_END_COMPLETE},
      {"lzh_h2_lh5_single.lzh", "lzh", ARCHIVE_END_COMPLETE},
      {"lzh_trailing_junk.lzh", "lzh", ARCHIVE_END_COMPLETE},
      {"rar4_basic.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar4_folders.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar4_windows_folders.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar4_jp_names.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar4_encrypted_data.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar4_multivol.part1.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar4_multivol.part2.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar4_multivol.part3.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar4_sfx.exe", "rar", ARCHIVE_END_COMPLETE},
      {"rar4_encrypted_header.rar", "rar", ARCHIVE_END_UNKNOWN},
      {"rar5_stored.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar5_compressed.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar5_multiple_files.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar5_solid.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar5_win32_folders.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar5_unicode_names.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar5_multivol_solid.part01.rar", "rar", ARCHIVE_END_COMPLETE},
      {"rar5_encrypted_header.rar", "rar", ARCHIVE_END_UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(c.format, ReadFile(FixturePath(c.file))), c.verdict) << c.file;
  }
}

// Cuts that libarchive reads to a clean "end of archive", members missing.
TEST(ArchiveEnd, CutsThatLibarchiveMissesAreCutShort) {
  struct Case {
    const char* file;
    const char* format;
    // Bytes kept from the front. These offsets fit the fixtures as they are now; a fixture made
    // anew needs them measured again.
    size_t keep;
    const char* where;
  };
  const Case cases[] = {
      {"rar5_multiple_files.rar", "rar", 430, "inside the second file header"},
      {"rar5_multiple_files.rar", "rar", 445, "inside the second file header"},
      {"rar5_multiple_files.rar", "rar", 828, "between two files"},
      {"rar5_multiple_files.rar", "rar", 1652, "inside the end block"},
      {"rar5_multiple_files.rar", "rar", 30, "inside the first file header"},
      {"rar4_basic.rar", "rar", 93, "inside the second file header"},
      {"rar4_basic.rar", "rar", 95, "inside the second file header"},
      {"rar4_basic.rar", "rar", 150, "inside the third file header"},
      {"rar4_basic.rar", "rar", 333, "inside the end block"},
      {"lzh_h2_lh5.lzh", "lzh", 53, "after the first member"},
      {"lzh_h2_lh5.lzh", "lzh", 178, "after the third member"},
      {"lzh_h2_lh5.lzh", "lzh", 419, "after the last member, before the end mark"},
      {"lzh_h0_lh5.lzh", "lzh", 347, "after the last member, before the end mark"},
  };
  for (const Case& c : cases) {
    std::string cut = ReadFile(FixturePath(c.file)).substr(0, c.keep);
    // This pins the premise: libarchive alone reports an ordinary end here. If it fails while the
    // next expectation holds, libarchive's behaviour has changed, not the end check.
    EXPECT_EQ(ReadHeaders(cut).end, ARCHIVE_EOF) << c.file << " " << c.where;
    EXPECT_EQ(Check(c.format, cut), ARCHIVE_END_CUT_SHORT) << c.file << " " << c.where;
  }
}

TEST(ArchiveEnd, EveryShorterRar5IsCutShort) {
  const std::string whole = ReadFile(FixturePath("rar5_multiple_files.rar"));
  Bytes bytes;
  // Stops one byte before the full length, since the whole file is complete.
  for (size_t keep = 0; keep < whole.size(); ++keep) {
    bytes.data = whole.substr(0, keep);
    // The check is called directly with 0 bytes consumed, so the RAR 5 verdict here has to come
    // from the file's own blocks and size.
    archive_end_input input{Bytes::ReadAt, &bytes, static_cast<int64_t>(keep), 0};
    // The RAR 5 signature is 8 bytes long: with 7 the file cannot be told to be a RAR 5 and the
    // verdict is UNKNOWN, with 8 it is a RAR 5 lacking its end block. ASSERT stops at the first
    // wrong length instead of repeating the failure for hundreds more.
    ASSERT_EQ(archive_end_check_rar(&input), keep < 8 ? ARCHIVE_END_UNKNOWN : ARCHIVE_END_CUT_SHORT)
        << keep;
  }
}

TEST(ArchiveEnd, Rar4EndingAtABlockBoundaryIsTaken) {
  // Old RAR writers add no end block, so a RAR 4 stopping right after a whole file is complete.
  const std::string whole = ReadFile(FixturePath("rar4_basic.rar"));
  // The last 7 bytes are the end block, so the cut falls exactly where the last file's data stops.
  // A cut inside that block, such as 333 in the table above, is cut short instead.
  EXPECT_EQ(Check("rar", whole.substr(0, whole.size() - 7)), ARCHIVE_END_COMPLETE);
}

TEST(ArchiveEnd, BlockSizesPastTheFileAreCutShort) {
  // Changed bytes: a RAR 5 block and a RAR 4 file claiming more data than the file holds.
  std::string rar5 = ReadFile(FixturePath("rar5_stored.rar"));
  std::string rar4 = ReadFile(FixturePath("rar4_basic.rar"));
  Bytes bytes{rar4};
  // The signature (7 bytes) and main header (13) put the first file header at 20. Its common
  // fields take 7 bytes, then comes the little-endian packed size, whose fourth byte is at +3.
  // 0x7F there claims at least 2,130,706,432 bytes.
  rar4[20 + 7 + 3] = '\x7F';  // high byte of the first file's packed size
  bytes.data = rar4;
  archive_end_input input{Bytes::ReadAt, &bytes, static_cast<int64_t>(rar4.size()), 0};
  EXPECT_EQ(archive_end_check_rar(&input), ARCHIVE_END_CUT_SHORT);
  // The size follows the 8-byte signature and a 4-byte CRC. It is a variable-length number whose
  // top bit means another byte follows, so 0x7F is a complete value, 127.
  rar5[12] = '\x7F';  // the main header's size, now past the end
  bytes.data = rar5;
  // `input` still points at the same Bytes, but its size was that of the RAR 4 file and must
  // follow the new data.
  input.size = static_cast<int64_t>(rar5.size());
  EXPECT_EQ(archive_end_check_rar(&input), ARCHIVE_END_CUT_SHORT);
}

TEST(ArchiveEnd, OnlyFormatsWithAnEndMarkHaveACheck) {
  EXPECT_EQ(archiver_format_named("lzh")->end_check, &archive_end_check_lzh);
  EXPECT_EQ(archiver_format_named("rar")->end_check, &archive_end_check_rar);
  for (const char* format : {"zip", "cab", "tar"}) {
    EXPECT_EQ(archiver_format_named(format)->end_check, nullptr) << format;
  }
}

TEST(ArchiveEnd, WhichArchivesMayBeEmpty) {
  struct Case {
    const char* format;
    uint64_t size;
    bool all_zero;
    // Whether an archive found to have no members may be accepted as really empty.
    bool genuine;
  };
  // Size and zeros count for tar alone; the other formats are decided by their rule. Tar needs
  // zeros throughout, in whole 512-byte blocks, up to 65536 bytes: 65536 is 128 blocks and passes,
  // one block more fails, and 1000 leaves 488 bytes over. A file of 0 bytes passes too.
  const Case cases[] = {
      {"zip", 22, false, true},
      {"cab", 44, false, true},
      {"lzh", 1, true, true},
      {"rar", 20, false, false},
      {"tar", 0, true, true},
      {"tar", 1024, true, true},
      {"tar", 10240, true, true},
      {"tar", 65536, true, true},
      {"tar", 65536 + 512, true, false},  // a blank disk image, not end blocks
      {"tar", 1000, true, false},         // not whole blocks
      {"tar", 10240, false, false},       // 512 zeros, then data: an image
  };
  for (const Case& c : cases) {
    const archiver_empty_rule rule = archiver_format_named(c.format)->empty;
    // Mirrors the choice between the rules: end blocks must be examined, ALLOWED accepts outright,
    // and what remains, as for rar, refuses.
    const bool genuine = rule == ARCHIVER_EMPTY_END_BLOCKS
                             ? archive_end_empty_tar(c.size, c.all_zero)
                             : rule == ARCHIVER_EMPTY_ALLOWED;
    EXPECT_EQ(genuine, c.genuine) << c.format << " " << c.size << " " << c.all_zero;
  }
}

}  // namespace
}  // namespace archivers_test
