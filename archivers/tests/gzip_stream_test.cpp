// The gzip stream on its own and under libarchive: trailers checked, members joined, nesting
// bounded, every damage reported; zstd frames alike.
#include "core/gzip_stream.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using archivers_test::Zstd;

// gzip(1)'s output for `data`: level 0 gives stored blocks, whose bytes are the data itself.
std::string Gzip(const std::string& data, int level = 6) {
  // Window bits of 16 + 15 ask zlib for a gzip header and trailer around a 32 KB window. The
  // single `Z_FINISH` call must consume the whole input, so the output is sized from
  // `deflateBound` beforehand and cut to `total_out` afterwards.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A skippable frame of four bytes, as some writers put before the data.
const std::string kSkippable("\x50\x2A\x4D\x18\x04\x00\x00\x00\xAA\x00\x00\x00", 12);

// Each pass wraps the previous result, so depth 2 gives `Gzip(Gzip(data))` and depth 0 returns the
// data unchanged.
std::string GzipNested(const std::string& data, int depth) {
  std::string out = data;
  for (int i = 0; i < depth; ++i) out = Gzip(out);
  return out;
}

// A source over bytes in memory, giving at most `chunk` bytes a read, or failing.
struct Source {
  // Tests fill this by position, as in `Source{input, chunk}`, so the order of the first two
  // fields matters.
  std::string data;
  size_t chunk = SIZE_MAX;
  bool fails = false;
  size_t at = 0;
  static ptrdiff_t Read(void* context, void* buffer, size_t size) {
    Source* self = static_cast<Source*>(context);
    if (self->fails) return -1;
    // Once `at` reaches the end the smallest term is 0, and the returned 0 marks the end of input.
    // A failure is -1, which keeps the two apart.
    size_t n = std::min({size, self->chunk, self->data.size() - self->at});
    memcpy(buffer, self->data.data() + self->at, n);
    self->at += n;
    return static_cast<ptrdiff_t>(n);
  }
};

// `content` may hold bytes handed out before a failure was noticed, so it is the full result only
// when `error` is `GZIP_STREAM_OK`.
struct Decoded {
  gzip_stream_error error;
  std::string content;
  int layers;
  std::string message;
};

// Takes the source by value: the stream keeps reading through a pointer to this copy, which lives
// until the return, and the caller's `at` does not move.
Decoded Decode(Source source, size_t block_size = 0) {
  gzip_stream* stream = gzip_stream_new(Source::Read, &source, block_size);
  Decoded result{};
  const void* block;
  ptrdiff_t n;
  // Both a clean end (0) and a failure (negative) leave the loop; `gzip_stream_failure` then tells
  // them apart.
  while ((n = gzip_stream_read(stream, &block)) > 0) {
    result.content.append(static_cast<const char*>(block), static_cast<size_t>(n));
  }
  result.error = gzip_stream_failure(stream);
  result.layers = gzip_stream_layers(stream);
  // Copied into a `std::string` while the stream still exists, so the result stays valid after the
  // free below.
  result.message = gzip_stream_message(stream);
  if (result.error == GZIP_STREAM_OK) {
    EXPECT_EQ(gzip_stream_content_size(stream), result.content.size());
  }
  gzip_stream_free(stream);
  return result;
}

std::string Text(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + "\n";
  text.resize(size);
  return text;
}

// Flips one bit of `data` at `offset` counted from its end when negative.
std::string Flip(std::string data, long offset) {
  // A negative offset is added to the size, so -1 is the last byte. A gzip trailer is four bytes
  // of CRC-32 and then four of length, which puts -6 inside the CRC and -2 inside the length.
  data[offset < 0 ? data.size() + offset : offset] ^= 0x10;
  return data;
}

TEST(GzipStream, DecodesOrRefusesEachInput) {
  const std::string text = Text(300000);
  const std::string gz = Gzip(text);
  // Stored blocks let a test change a content byte without upsetting the deflate structure, so
  // decoding runs on and the mismatch is left for the CRC-32 to reveal.
  const std::string stored = Gzip(text, 0);
  const std::string zst = Zstd(text);
  struct Case {
    // `content` and `layers` are compared for successful cases alone; failing rows fill them with
    // placeholders. An empty `message` is found in any text, so it demands nothing.
    const char* what;
    std::string input;
    gzip_stream_error error;
    std::string content;  // when OK
    int layers;
    const char* message;  // part of the failure's text
  };
  // The cuts land in different parts of a member: 5 bytes stop halfway through the 10-byte gzip
  // header, while dropping 3 bytes leaves the CRC-32 whole and one byte of the length. In the
  // broken deflate case the header is kept and the first 0xFF selects the reserved block type,
  // which zlib rejects at once.
  const Case cases[] = {
      {"plain data passes through", text, GZIP_STREAM_OK, text, 0, ""},
      {"empty input", "", GZIP_STREAM_OK, "", 0, ""},
      {"one member", gz, GZIP_STREAM_OK, text, 1, ""},
      {"empty member", Gzip(""), GZIP_STREAM_OK, "", 1, ""},
      {"two members joined", Gzip("abc") + Gzip("def"), GZIP_STREAM_OK, "abcdef", 1, ""},
      {"zeros after the last member", gz + std::string(1000, '\0'), GZIP_STREAM_OK, text, 1, ""},
      {"gzip of gzip", GzipNested("inner", 2), GZIP_STREAM_OK, "inner", 2, ""},
      {"nested to the limit", GzipNested("inner", GZIP_STREAM_MAX_LAYERS), GZIP_STREAM_OK, "inner",
       GZIP_STREAM_MAX_LAYERS, ""},
      {"nested past the limit", GzipNested("inner", GZIP_STREAM_MAX_LAYERS + 1),
       GZIP_STREAM_TOO_DEEP, "", 0, "nested"},
      {"changed CRC-32", Flip(gz, -6), GZIP_STREAM_DAMAGED, "", 0, "incorrect data check"},
      {"changed length", Flip(gz, -2), GZIP_STREAM_DAMAGED, "", 0, "incorrect length check"},
      {"changed byte in a stored block", Flip(stored, 5000), GZIP_STREAM_DAMAGED, "", 0,
       "incorrect data check"},
      {"changed CRC in the second member", Gzip("abc") + Flip(Gzip("def"), -6), GZIP_STREAM_DAMAGED,
       "", 0, "incorrect data check"},
      {"cut inside the data", gz.substr(0, gz.size() / 2), GZIP_STREAM_DAMAGED, "", 0, "cut short"},
      {"cut inside the trailer", gz.substr(0, gz.size() - 3), GZIP_STREAM_DAMAGED, "", 0,
       "cut short"},
      {"cut inside the header", gz.substr(0, 5), GZIP_STREAM_DAMAGED, "", 0, "cut short"},
      {"broken deflate data", gz.substr(0, 10) + std::string(64, '\xFF'), GZIP_STREAM_DAMAGED, "",
       0, "damaged"},
      {"one zstd frame", zst, GZIP_STREAM_OK, text, 1, ""},
      {"two zstd frames joined", Zstd("abc") + Zstd("def"), GZIP_STREAM_OK, "abcdef", 1, ""},
      {"a skippable frame first", kSkippable + Zstd("abc"), GZIP_STREAM_OK, "abc", 1, ""},
      {"zeros after the last zstd frame", zst + std::string(1000, '\0'), GZIP_STREAM_OK, text, 1,
       ""},
      {"gzip in zstd in gzip", Gzip(Zstd(Gzip("inner"))), GZIP_STREAM_OK, "inner", 3, ""},
      {"zstd cut inside a frame", zst.substr(0, zst.size() / 2), GZIP_STREAM_DAMAGED, "", 0,
       "cut short"},
      {"zstd cut inside its checksum", zst.substr(0, zst.size() - 2), GZIP_STREAM_DAMAGED, "", 0,
       "cut short"},
      {"changed zstd checksum", Flip(zst, -1), GZIP_STREAM_DAMAGED, "", 0, "zstd data damaged"},
      {"broken zstd data", zst.substr(0, 8) + std::string(64, '\xFF'), GZIP_STREAM_DAMAGED, "", 0,
       "zstd data damaged"},
  };
  for (const Case& c : cases) {
    // Small blocks and one-byte reads cross every boundary inside headers and trailers.
    for (size_t block_size : {size_t{16}, size_t{4096}, size_t{0}}) {
      for (size_t chunk : {size_t{1}, SIZE_MAX}) {
        // One-byte reads cost a callback per input byte, so large inputs get them with the
        // smallest block size only. Small inputs run through all six combinations.
        if (chunk == 1 && c.input.size() > 20000 && block_size != 16) continue;
        SCOPED_TRACE(std::string(c.what) + ", block " + std::to_string(block_size) + ", chunk " +
                     std::to_string(chunk));
        // `c.input` is copied into a new `Source`, so each combination starts reading from offset
        // 0.
        Decoded d = Decode(Source{c.input, chunk}, block_size);
        EXPECT_EQ(d.error, c.error) << d.message;
        EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
        if (c.error == GZIP_STREAM_OK) {
          // Compared through `EXPECT_TRUE` so that a mismatch prints a size rather than up to
          // 300,000 bytes of text.
          EXPECT_TRUE(d.content == c.content) << d.content.size() << " bytes";
          EXPECT_EQ(d.layers, c.layers);
        }
      }
    }
  }
}

TEST(GzipStream, DeepNestingFails) {
  // The stand-in for a gzip that decodes to itself: however deep, the chain stops at the limit.
  Decoded d = Decode(Source{GzipNested("x", 300)});
  EXPECT_EQ(d.error, GZIP_STREAM_TOO_DEEP);
  // Nothing may be handed out before the limit is hit: bytes of a still-compressed inner layer
  // must not pass for content.
  EXPECT_EQ(d.content, "");
}

TEST(GzipStream, ReportsAFailingSource) {
  Source source{"anything"};
  source.fails = true;
  Decoded d = Decode(source);
  EXPECT_EQ(d.error, GZIP_STREAM_READ_FAILED);
  // The whole message is compared here, where the table above looks for a part of it.
  EXPECT_EQ(d.message, "cannot read the archive");
}

TEST(GzipStream, TellsWhetherTheContentIsAllZero) {
  struct Case {
    std::string content;
    bool all_zero;
  };
  // The single nonzero byte is the last of 600,000, so an answer based on the beginning of the
  // content would be wrong.
  std::string late(600000, '\0');
  late.back() = 1;
  // Empty content counts as all zero. The third case starts with a full 512-byte zero block, as
  // the end of a tar does, yet has data after it.
  const Case cases[] = {{"", true},
                        {std::string(10240, '\0'), true},
                        {std::string(512, '\0') + "image", false},
                        {late, false}};
  for (const Case& c : cases) {
    Source source{Gzip(c.content)};
    gzip_stream* stream = gzip_stream_new(Source::Read, &source, 0);
    // Nothing has been read before this call, so finishing must itself decode to the end; the size
    // check below confirms that the whole content was counted.
    EXPECT_EQ(gzip_stream_finish(stream), GZIP_STREAM_OK);
    EXPECT_EQ(gzip_stream_content_all_zero(stream), c.all_zero) << c.content.size();
    EXPECT_EQ(gzip_stream_content_size(stream), c.content.size());
    gzip_stream_free(stream);
  }
}

// A tar of one file, written by libarchive.
std::string Tar(const std::string& name, const std::string& data) {
  struct archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  // The extra 64 KB leaves room for the header, the padding to 512-byte blocks and the end blocks.
  std::vector<char> buffer(data.size() + 64 * 1024);
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(writer, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  // The tar header records the size ahead of the data, so it has to be set before
  // `archive_write_header`.
  archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  archive_write_header(writer, entry);
  archive_write_data(writer, data.data(), data.size());
  archive_entry_free(entry);
  // Closing writes the end of the archive and so still moves `used`, which is read only after it.
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

// Keeps two verdicts apart: `status` and `error` are libarchive's, `finish` and `finish_message`
// the stream's. A damaged stream may still give a readable tar.
struct TarRead {
  int status;  // of the last libarchive call
  std::string error;
  std::vector<std::string> names;
  std::string data;
  gzip_stream_error finish;
  std::string finish_message;
};

TarRead ReadTar(const std::string& input) {
  Source source{input};
  gzip_stream* stream = gzip_stream_new(Source::Read, &source, 0);
  struct archive* reader = archive_read_new();
  archive_read_support_format_tar(reader);
  // The raw format bids lowest in libarchive, so it takes over only for content that is not
  // recognised as a tar.
  archive_read_support_format_raw(reader);
  TarRead result{};
  result.status = gzip_stream_open_reader(stream, reader);
  struct archive_entry* entry;
  // A complete read leaves `ARCHIVE_EOF` in `status`, set by the header call that finds no further
  // member. Any other value, a warning included, stops the loop and is kept.
  while (result.status == ARCHIVE_OK &&
         (result.status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
    result.names.push_back(archive_entry_pathname(entry));
    const void* block;
    size_t size;
    la_int64_t offset;
    while ((result.status = archive_read_data_block(reader, &block, &size, &offset)) ==
           ARCHIVE_OK) {
      // `offset` is ignored and blocks are simply appended, which suits files without holes.
      result.data.append(static_cast<const char*>(block), size);
    }
    if (result.status != ARCHIVE_EOF) break;
    // The end of one member's data is also `ARCHIVE_EOF`; resetting it lets the outer loop go on
    // to the next header.
    result.status = ARCHIVE_OK;
  }
  if (archive_error_string(reader)) result.error = archive_error_string(reader);
  // The reader may stop at the tar's end blocks, before the gzip trailer has been checked.
  // Finishing reads the remainder, so the message is fetched after it.
  result.finish = gzip_stream_finish(stream);
  result.finish_message = gzip_stream_message(stream);
  // The reader was opened over the stream, so it is freed first.
  archive_read_free(reader);
  gzip_stream_free(stream);
  return result;
}

TEST(GzipStream, FeedsLibarchive) {
  const std::string data = Text(100000);
  const std::string tar = Tar("notes.txt", data);
  // Plain and gzip-wrapped tars read alike.
  for (const std::string& input : {tar, Gzip(tar), Gzip(tar, 0), GzipNested(tar, 2)}) {
    TarRead r = ReadTar(input);
    EXPECT_EQ(r.status, ARCHIVE_EOF) << r.error;
    EXPECT_EQ(r.names, std::vector<std::string>{"notes.txt"});
    EXPECT_TRUE(r.data == data);
    EXPECT_EQ(r.finish, GZIP_STREAM_OK);
  }
  // A changed byte of the file inside stored blocks: libarchive alone extracts it silently.
  // The data before the trailer is handed on (the reader may finish on it); the check fails
  // by the end of the stream.
  std::string damaged = Gzip(tar, 0);
  damaged[damaged.find("line 5\n") + 5] ^= 1;
  // `status` is left unchecked, since the reader may reach the tar's end or meet the error first,
  // depending on how far ahead it reads.
  TarRead r = ReadTar(damaged);
  EXPECT_EQ(r.finish, GZIP_STREAM_DAMAGED);
  EXPECT_NE(r.finish_message.find("incorrect data check"), std::string::npos) << r.finish_message;
  // A damaged trailer after the tar's end blocks shows only once the stream is finished.
  TarRead late = ReadTar(Flip(Gzip(tar + std::string(3000000, '\0')), -6));
  // The member itself is intact and must be listed; the three million zeros keep the trailer far
  // behind the point where the reader stops.
  EXPECT_EQ(late.names.size(), 1u);
  EXPECT_EQ(late.finish, GZIP_STREAM_DAMAGED);
}

}  // namespace
