// Damaged, cut and odd archives made by the test from small ones: every failure reported,
// nothing written outside the destination, and names kept whatever their bytes.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/archiver.h"
#include "core/internal.h"
#include "tests/test_support.h"
#include "tests/zip_bytes.h"

namespace archivers_test {
namespace {

constexpr int kOk = ARCHIVER_OK;
constexpr int kCannotRead = ARCHIVER_CANNOT_READ;
constexpr int kUnsupported = ARCHIVER_UNSUPPORTED;

std::string Gzip(const std::string& data, int level = 6) {
  return zip_bytes::Deflate(data, 16 + 15, level);
}

std::string Flip(std::string data, long offset) {
  data[offset < 0 ? data.size() + offset : offset] ^= 0x10;
  return data;
}

// A tar (or ZIP) of `members`, as bytes.
std::string Archive(Container container, const std::vector<Member>& members) {
  TempDir scratch;
  WriteArchive(scratch / "a", container, members);
  return ReadFile(scratch / "a");
}

const std::vector<Member> kTwoFiles = {{Member::kFile, "a.txt", "first file\n"},
                                       {Member::kFile, "sub/b.txt", "second file\n"}};

std::string Fixture(const std::string& name, size_t keep = std::string::npos) {
  return ReadFile(FixturePath(name)).substr(0, keep);
}

std::string Changed(std::string data, size_t at, char byte) {
  data.at(at) = byte;
  return data;
}

// One LZH level 0 member, stored as `method` says (its data as given), with its checksum and
// the CRC-16 of `data`.
std::string Lzh0Member(const std::string& method, const std::string& name,
                       const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  auto le32 = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  const std::string body = method + le32(data.size()) + le32(data.size()) + le32(0x3C216000) +
                           std::string{'\x20', '\0', char(name.size())} + name +
                           std::string{char(crc), char(crc >> 8)};
  unsigned sum = 0;
  for (unsigned char byte : body) sum += byte;
  return std::string{char(body.size()), char(sum)} + body + data;
}

// A ZIP whose one member is called `raw`, without the UTF-8 flag, as Info-ZIP's zip writes
// names on Linux: written under a placeholder of the same length, then patched in place.
std::string ZipNamed(const std::string& raw) {
  const std::string placeholder(raw.size(), 'Q');
  std::string zip = Archive(Container::kZip, {{Member::kFile, placeholder, "content\n"}});
  for (size_t at = zip.find(placeholder); at != std::string::npos;
       at = zip.find(placeholder, at + 1)) {
    zip.replace(at, raw.size(), raw);
  }
  return zip;
}

// A ZIP whose one member "a.txt" holds `data` deflated, declared as `change` leaves it.
std::string DeflatedZip(const std::string& data,
                        const std::function<void(zip_bytes::RawMember*)>& change) {
  zip_bytes::RawMember member{"a.txt", data, 8};
  change(&member);
  return zip_bytes::RawZip({member});
}

std::string Rar4Named(const std::string& raw) {
  TempDir scratch;
  WriteRar4(scratch / "a", {{raw, "content\n"}});
  return ReadFile(scratch / "a");
}

// Every entry of `root` (not following links), as paths.
void Walk(const std::string& root, std::vector<std::string>* paths) {
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) return;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = root + "/" + name;
    paths->push_back(path);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Walk(path, paths);
  }
  closedir(dir);
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : "";
}

// Where `path` leads, by the kernel: realpath of its longest existing part, then the rest,
// which may not climb. A dangling link thus resolves to where its target would be made.
std::string Resolve(const std::string& path) {
  std::string real = RealPath(path);
  if (!real.empty()) return real;
  struct stat st;
  std::string rest;
  std::string head = path;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return "";
    target[length] = '\0';
    if (target[0] == '/') return "";  // never made: absolute targets are refused
    head = path.substr(0, path.rfind('/')) + "/" + target;
  }
  while (RealPath(head).empty()) {
    size_t slash = head.rfind('/');
    if (slash == std::string::npos || slash == 0) return "";
    std::string part = head.substr(slash + 1);
    if (part == "..") return "";
    rest = "/" + part + rest;
    head = head.substr(0, slash);
  }
  return RealPath(head) + rest;
}

// The whole temporary tree holds nothing but the inputs and what lies inside the destination,
// as the kernel resolves each entry.
void ExpectOnlyInside(const TempDir& sandbox, const std::set<std::string>& inputs,
                      const std::string& destination) {
  const std::string real_destination = RealPath(destination);
  std::vector<std::string> paths;
  Walk(sandbox.path(), &paths);
  for (const std::string& path : paths) {
    if (inputs.count(path) || path == destination) continue;
    const std::string real = Resolve(path);
    EXPECT_EQ(real.rfind(real_destination + "/", 0), 0u) << path << " leads outside: " << real;
  }
}

std::string Files(const std::string& destination) {
  std::string listing;
  for (const auto& [path, node] : Snapshot(destination)) {
    listing += path + (node.type == 'f' ? "=" + node.content : node.type == 'd' ? "/" : "@") + ";";
  }
  return listing;
}

struct Case {
  const char* what;
  const char* format;
  const char* file;  // the archive's name: a bare gzip is named after it
  std::function<std::string()> make;
  int code;
  const char* files;    // what the destination holds afterwards, "path=content;" each
  const char* message;  // part of the result message
};

TEST(HonestResults, DamagedAndOddArchives) {
  const std::string tar = Archive(Container::kTar, kTwoFiles);
  const std::string image = std::string(512, '\0') + "partition table and more\n";
  std::string text;
  for (int i = 0; text.size() < 100000; ++i)
    text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const std::string stream = zip_bytes::Deflate(text, -15);
  const std::string text_files = "a.txt=" + text + ";";
  using zip_bytes::RawMember;
  const Case cases[] = {
      // ZIP Deflate: a member inflated in one call is checked as the stream checks it.
      {"ZIP Deflate", "zip", "x.zip", [&] { return DeflatedZip(text, [](RawMember*) {}); }, kOk,
       text_files.c_str(), ""},
      {"ZIP Deflate, declared one byte short", "zip", "x.zip",
       [&] { return DeflatedZip(text, [](RawMember* m) { m->data_size_change = -1; }); },
       kCannotRead, "", ""},
      {"ZIP Deflate, declared one byte long", "zip", "x.zip",
       [&] { return DeflatedZip(text, [](RawMember* m) { m->data_size_change = 1; }); },
       kCannotRead, "", "wrong size"},
      {"ZIP Deflate, changed CRC-32", "zip", "x.zip",
       [&] { return DeflatedZip(text, [](RawMember* m) { m->crc_change = 1; }); }, kCannotRead, "",
       "CRC"},
      {"ZIP Deflate, a changed byte in the stream", "zip", "x.zip",
       [&] {
         return DeflatedZip(text, [&](RawMember* m) {
           m->packed = Flip(stream, static_cast<long>(stream.size() / 2));
         });
       },
       kCannotRead, "", ""},
      {"ZIP Deflate, stream cut short", "zip", "x.zip",
       [&] {
         return DeflatedZip(
             text, [&](RawMember* m) { m->packed = stream.substr(0, stream.size() - 40); });
       },
       kCannotRead, "", ""},
      {"ZIP Deflate, bytes after the stream", "zip", "x.zip",
       [&] { return DeflatedZip(text, [](RawMember* m) { m->after_stream = "junk"; }); }, kOk,
       text_files.c_str(), ""},
      // gzip: every member's CRC-32 and length are checked.
      {"tar.gz whole", "tar", "x.tgz", [&] { return Gzip(tar); }, kOk,
       "a.txt=first file\n;sub/;sub/b.txt=second file\n;", ""},
      {"tar.gz, a changed byte in a stored block", "tar", "x.tgz",
       [&] { return Flip(Gzip(tar, 0), 700); }, kCannotRead, nullptr, "incorrect data check"},
      {"tar.gz, changed CRC-32", "tar", "x.tgz", [&] { return Flip(Gzip(tar), -6); }, kCannotRead,
       nullptr, "incorrect data check"},
      {"tar.gz, changed length", "tar", "x.tgz", [&] { return Flip(Gzip(tar), -2); }, kCannotRead,
       nullptr, "incorrect length check"},
      {"tar.gz, trailer cut off", "tar", "x.tgz",
       [&] { return Gzip(tar).substr(0, Gzip(tar).size() - 8); }, kCannotRead, nullptr,
       "cut short"},
      {"tar in two gzip members", "tar", "x.tgz",
       [&] { return Gzip(tar.substr(0, 700)) + Gzip(tar.substr(700)); }, kOk,
       "a.txt=first file\n;sub/;sub/b.txt=second file\n;", ""},
      {"tar.gz.gz", "tar", "x.tgz.gz", [&] { return Gzip(Gzip(tar)); }, kOk,
       "a.txt=first file\n;sub/;sub/b.txt=second file\n;", ""},
      // zstd: frames joined, the checksum checked where the writer put one.
      {"tar.zst whole", "tar", "x.tar.zst", [&] { return Zstd(tar); }, kOk,
       "a.txt=first file\n;sub/;sub/b.txt=second file\n;", ""},
      {"tar.zst cut short", "tar", "x.tar.zst",
       [&] { return Zstd(tar).substr(0, Zstd(tar).size() - 3); }, kCannotRead, nullptr,
       "cut short"},
      {"tar.zst, changed checksum", "tar", "x.tar.zst", [&] { return Flip(Zstd(tar), -1); },
       kCannotRead, nullptr, "zstd data damaged"},
      {"a zstd stream holding no tar", "tar", "notes.txt.zst", [] { return Zstd("notes\n"); }, kOk,
       "notes.txt=notes\n;", ""},
      {"gzip nested 300 deep", "tar", "deep.gz",
       [&] {
         std::string data = "x";
         for (int i = 0; i < 300; ++i) data = Gzip(data);
         return data;
       },
       kCannotRead, "", "nested"},
      // Nothing found is no success, but for a genuinely empty archive.
      {"gzip of a disk image starting with a zero block", "tar", "disk.img.gz",
       [&] { return Gzip(image); }, kOk, "disk.img=\0", ""},
      {"gzip of an empty tar", "tar", "empty.tgz", [&] { return Gzip(std::string(10240, '\0')); },
       kOk, "", ""},
      {"a plain file starting with a zero block", "tar", "disk.img", [&] { return image; },
       kUnsupported, "", "not a tar"},
      {"a later RAR 5 volume alone", "rar", "x.part02.rar",
       [] {
         return ReadFile(std::string(ARCHIVERS_TEST_DATA_DIR) + "/rar5_later_volume.part02.rar");
       },
       kCannotRead, "", "no member"},
      // Cut short where libarchive reads a clean end.
      {"RAR 5 cut inside a file header", "rar", "x.rar",
       [] { return Fixture("rar5_multiple_files.rar", 440); }, kCannotRead, nullptr, "cut short"},
      {"RAR 5 cut between files", "rar", "x.rar",
       [] { return Fixture("rar5_multiple_files.rar", 828); }, kCannotRead, nullptr, "cut short"},
      {"RAR 4 cut inside a header", "rar", "x.rar", [] { return Fixture("rar4_basic.rar", 95); },
       kCannotRead, nullptr, "cut short"},
      {"LZH cut between members", "lzh", "x.lzh", [] { return Fixture("lzh_h2_lh5.lzh", 178); },
       kCannotRead, nullptr, "cut short"},
      {"LZH without its end mark", "lzh", "x.lzh", [] { return Fixture("lzh_h0_lh5.lzh", 347); },
       kCannotRead, nullptr, ""},
      // LZH members are checked by their length and CRC-16; file1 is stored (-lh0-) at 300.
      {"LZH, a stored member's data changed", "lzh", "x.lzh",
       [] { return Changed(Fixture("lzh_h2_lh0.lzh"), 0x130, 'X'); }, kCannotRead, nullptr, "CRC"},
      {"LZH cut inside a member's data", "lzh", "x.lzh",
       [] { return Fixture("lzh_h2_lh0.lzh", 320); }, kCannotRead,
       "dir/;dir2/;dir2/symlink1@;dir2/symlink2@;", ""},
      {"LZH, a method nothing reads", "lzh", "x.lzh",
       [] {
         return Lzh0Member("-lh9-", "a.txt", "????") + Lzh0Member("-lh0-", "b.txt", "stored\n") +
                std::string(1, '\0');
       },
       kUnsupported, "b.txt=stored\n;", "-lh9-"},
      {"LZH, a header damaged after two members", "lzh", "x.lzh",
       [] { return Changed(Fixture("lzh_h2_lh0.lzh"), 0x6b, '\x01'); }, kCannotRead, "dir/;dir2/;",
       "header is damaged"},
      {"not an LZH archive", "lzh", "x.lzh", [] { return std::string(64, 'x'); }, kUnsupported, "",
       "not an LZH"},
      // Names are never dropped.
      {"ZIP, UTF-8 name without the flag", "zip", "x.zip", [] { return ZipNamed("報告書.txt"); },
       kOk, "報告書.txt=content\n;", ""},
      {"ZIP, UTF-8 name in a folder without the flag", "zip", "x.zip",
       [] { return ZipNamed("ぁ/ぁ.txt"); }, kOk, "ぁ/;ぁ/ぁ.txt=content\n;", ""},
      {"ZIP, CP932 name", "zip", "x.zip", [] { return ZipNamed("\x95\x5C.txt"); }, kOk,
       "表.txt=content\n;", ""},
      // Valid in neither: ZIP's own default, CP437, in which every byte is a character.
      {"ZIP, CP866 name: valid in neither", "zip", "x.zip",
       [] { return ZipNamed("\x8F\xE0\xA8\xA2\xA5\xE2.txt"); }, kOk, "Åα¿óÑΓ.txt=content\n;", ""},
      {"ZIP, invalid Shift-JIS", "zip", "x.zip", [] { return ZipNamed("a\x81\x20z.txt"); }, kOk,
       "aü z.txt=content\n;", ""},
      {"RAR 4, UTF-8 name without the Unicode flag", "rar", "x.rar",
       [] { return Rar4Named("報告書.txt"); }, kOk, "報告書.txt=content\n;", ""},
      {"RAR 4, name valid in neither", "rar", "x.rar", [] { return Rar4Named("\x81\x20.txt"); },
       kOk, "%81 .txt=content\n;", "escaped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir sandbox;
    const std::string archive = sandbox / c.file;
    WriteTextFile(archive, c.make());
    const std::string destination = sandbox / "out";
    char message[512] = "untouched";
    int code = archiver_extract(archiver_format_named(c.format), archive.c_str(),
                                destination.c_str(), message, sizeof message);
    EXPECT_EQ(code, c.code) << message;
    EXPECT_NE(std::string(message).find(c.message), std::string::npos) << message;
    if (c.files != nullptr) {
      // "disk.img=\0" stands for the image: its content holds NULs.
      std::string expected = c.files;
      if (expected == "disk.img=") expected = "disk.img=" + image + ";";
      EXPECT_EQ(Files(destination), expected);
    }
    ExpectOnlyInside(sandbox, {archive}, destination);
  }
}

// A member larger than what is inflated in one call streams, and is checked the same way.
TEST(HonestResults, ADeflateMemberAboveTheWholeLimitStreams) {
  std::string data(ARCHIVER_WHOLE_MEMBER_BYTES + 4096, 'z');
  for (size_t i = 0; i < data.size(); i += 65536) data[i] = static_cast<char>('a' + i / 65536 % 26);
  for (const auto& [what, zip, code] : std::vector<std::tuple<const char*, std::string, int>>{
           {"whole", DeflatedZip(data, [](zip_bytes::RawMember*) {}), kOk},
           {"changed CRC-32", DeflatedZip(data, [](zip_bytes::RawMember* m) { m->crc_change = 1; }),
            kCannotRead}}) {
    SCOPED_TRACE(what);
    TempDir sandbox;
    WriteTextFile(sandbox / "x.zip", zip);
    char message[256];
    EXPECT_EQ(archiver_extract(archiver_format_named("zip"), (sandbox / "x.zip").c_str(),
                               (sandbox / "out").c_str(), message, sizeof message),
              code)
        << message;
    if (code == kOk) {
      EXPECT_TRUE(ReadFile(sandbox / "out/a.txt") == data);
    } else {
      EXPECT_EQ(Files(sandbox / "out"), "");
    }
  }
}

// In a volume set read from its first volume, each volume must end with its end block.
TEST(HonestResults, AVolumeSetWhoseLastVolumeIsCutShort) {
  TempDir sandbox;
  for (const char* part : {"part1", "part2", "part3"}) {
    std::string volume = Fixture(std::string("rar4_multivol.") + part + ".rar");
    // Two bytes into the last volume's end block (at 6412): libarchive reads a clean end.
    if (std::string(part) == "part3") volume.resize(6414);
    WriteTextFile(sandbox / (std::string("set.") + part + ".rar"), volume);
  }
  char message[256];
  EXPECT_EQ(archiver_extract(archiver_format_named("rar"), (sandbox / "set.part1.rar").c_str(),
                             (sandbox / "out").c_str(), message, sizeof message),
            kCannotRead);
  EXPECT_NE(std::string(message).find("cut short"), std::string::npos) << message;
}

// A damaged member never stays under its own name looking complete.
TEST(HonestResults, TheDamagedTarGzLeavesNoFileLookingComplete) {
  TempDir sandbox;
  const std::string big(300000, 'z');
  std::string tgz = Gzip(Archive(Container::kTar, {{Member::kFile, "big.txt", big}}), 0);
  tgz = Flip(tgz, 100000);
  WriteTextFile(sandbox / "x.tgz", tgz);
  char message[256];
  EXPECT_EQ(archiver_extract(archiver_format_named("tar"), (sandbox / "x.tgz").c_str(),
                             (sandbox / "out").c_str(), message, sizeof message),
            kCannotRead);
  EXPECT_FALSE(Exists(sandbox / "out/big.txt"));
  ExpectOnlyInside(sandbox, {sandbox / "x.tgz"}, sandbox / "out");
}

}  // namespace
// A header libarchive reads only in part, with a warning (a pax header over its limit, here a
// name of 1,000,100 bytes): the member fails rather than being written under the writer's fallback
// name; the next member is still extracted.
TEST(HonestResultsTest, AHeaderReadOnlyInPartFailsItsMember) {
  TempDir sandbox;
  WriteArchive(sandbox / "a.tar", Container::kTar,
               {{Member::kFile, std::string(1000100, 'n'), "hidden\n"},
                {Member::kFile, "after.txt", "after\n"}});
  EXPECT_EQ(Extract(Archiver::kTar, sandbox / "a.tar", sandbox / "d"), kCannotRead);
  EXPECT_EQ(Describe(Snapshot(sandbox / "d")), "f after.txt (6 bytes)\n");
}

}  // namespace archivers_test
