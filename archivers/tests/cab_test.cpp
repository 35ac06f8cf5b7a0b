// cab32.dll on cabinets written here: data checksums, cut-short cabinets, and sets whose
// cabinets name each other. Trees are checked on disk.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace archivers_test {
namespace {

constexpr int kCannotRead = 0x8002;

void Put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// The data block checksum as the format defines it: the data's 32-bit little-endian words
// (the last partial one big-endian-packed) XORed, then the block's two size fields.
uint32_t Checksum(const std::string& data, uint32_t seed) {
  uint32_t sum = seed;
  size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) {
    sum ^= static_cast<uint8_t>(data[i]) | static_cast<uint8_t>(data[i + 1]) << 8 |
           static_cast<uint8_t>(data[i + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(data[i + 3])) << 24;
  }
  uint32_t rest = 0;
  for (; i < data.size(); ++i) rest = rest << 8 | static_cast<uint8_t>(data[i]);
  return sum ^ rest;
}

enum class Sum { kNone, kRight, kWrong };
enum class Method { kStored, kMszip };

struct Cabinet {
  std::vector<std::pair<std::string, std::string>> files;  // name, data
  std::string previous, next;                              // names of the set's neighbours
  Sum sum = Sum::kNone;
  uint16_t index = 0;
  size_t padding = 0;  // bytes after the last block, counted in the cabinet's size
  uint16_t attributes = 0x20;
  Method method = Method::kStored;
  int wrong_block = -1;  // the data block whose checksum is wrong (with Sum::kRight)
  // MSZIP: each data block's bytes start this much before its own stream does, so that
  // every stream but the first begins in the block before its own.
  size_t shift = 0;
};

// MSZIP: each 32 KiB as "CK" and a raw deflate stream of its own, whose matches may reach into
// the 32 KiB before it.
std::vector<std::string> Mszip(const std::vector<std::string>& chunks, size_t shift) {
  std::string stream;
  std::vector<size_t> starts;
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  for (size_t i = 0; i < chunks.size(); ++i) {
    deflateReset(&z);
    if (i > 0) {
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(chunks[i - 1].data()),
                           static_cast<uInt>(chunks[i - 1].size()));
    }
    std::string out(deflateBound(&z, chunks[i].size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunks[i].data()));
    z.avail_in = static_cast<uInt>(chunks[i].size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    starts.push_back(stream.size());
    stream += "CK" + out;
  }
  deflateEnd(&z);
  std::vector<std::string> blocks;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t from = i == 0 ? 0 : starts[i] - shift;
    const size_t to = i + 1 == starts.size() ? stream.size() : starts[i + 1] - shift;
    blocks.push_back(stream.substr(from, to - from));
  }
  return blocks;
}

// One folder, stored or MSZIP, one data block per 32 KiB.
std::string Write(const Cabinet& cab) {
  std::string names;
  if (!cab.previous.empty()) names += cab.previous + '\0' + "disk" + '\0';
  if (!cab.next.empty()) names += cab.next + '\0' + "disk" + '\0';
  std::string content, entries;
  for (const auto& [name, data] : cab.files) {
    Put32(entries, static_cast<uint32_t>(data.size()));
    Put32(entries, static_cast<uint32_t>(content.size()));
    content += data;
    Put16(entries, 0);                                    // folder 0
    Put16(entries, ((2020 - 1980) << 9) | (1 << 5) | 1);  // 2020-01-01
    Put16(entries, 0);
    Put16(entries, cab.attributes);
    entries += name + '\0';
  }
  std::vector<std::string> chunks;
  for (size_t at = 0; at < content.size() || chunks.empty(); at += 32768) {
    chunks.push_back(content.substr(at, 32768));
  }
  const std::vector<std::string> packed =
      cab.method == Method::kMszip ? Mszip(chunks, cab.shift) : chunks;
  std::string blocks;
  uint16_t count = 0;
  for (; count < chunks.size(); ++count) {
    const std::string& data = packed[count];
    std::string sizes;
    Put16(sizes, static_cast<uint32_t>(data.size()));
    Put16(sizes, static_cast<uint32_t>(chunks[count].size()));
    uint32_t sum = cab.sum == Sum::kNone ? 0 : Checksum(sizes, Checksum(data, 0));
    if (cab.sum == Sum::kWrong || count == cab.wrong_block) sum ^= 0x00010000;
    Put32(blocks, sum);
    blocks += sizes + data;
  }
  const uint32_t header = 36 + static_cast<uint32_t>(names.size());
  const uint32_t files_at = header + 8;
  const uint32_t data_at = files_at + static_cast<uint32_t>(entries.size());
  blocks += std::string(cab.padding, '\0');
  std::string out = "MSCF";
  Put32(out, 0);
  Put32(out, data_at + static_cast<uint32_t>(blocks.size()));
  Put32(out, 0);
  Put32(out, files_at);
  Put32(out, 0);
  out += '\3';
  out += '\1';
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(cab.files.size()));
  Put16(out, (cab.previous.empty() ? 0 : 1) | (cab.next.empty() ? 0 : 2));
  Put16(out, 0x1234);
  Put16(out, cab.index);
  out += names;
  Put32(out, data_at);
  Put16(out, count);
  Put16(out, cab.method == Method::kMszip ? 1 : 0);
  return out + entries + blocks;
}

// Every entry below `destination` by the kernel's answer; a temporary file left behind shows
// too.
Tree Extracted(const std::string& destination) { return Snapshot(destination); }

Tree Files(const std::vector<std::pair<std::string, std::string>>& files) {
  Tree tree;
  for (const auto& [name, data] : files) tree[name] = Node{'f', data, 0};
  return tree;
}

std::string Big(size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 7 + i / 251);
  return data;
}

TEST(CabChecksumTest, ARightChecksumReadsAndAWrongOneFailsTheMemberWithNothingLeft) {
  const std::vector<std::pair<std::string, std::string>> files = {{"a.txt", "alpha\n"},
                                                                  {"b.bin", Big(40000, 'b')}};
  for (Sum sum : {Sum::kNone, Sum::kRight, Sum::kWrong}) {
    TempDir sandbox;
    Cabinet cab;
    cab.files = files;
    cab.sum = sum;
    WriteTextFile(sandbox / "c.cab", Write(cab));
    const int result = Extract(Archiver::kCab, sandbox / "c.cab", sandbox / "d");
    if (sum == Sum::kWrong) {
      EXPECT_EQ(result, kCannotRead);
      EXPECT_EQ(Extracted(sandbox / "d"), Tree{});
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(Extracted(sandbox / "d"), Files(files)) << Describe(Extracted(sandbox / "d"));
    }
  }
}

// Text whose repeats reach back across blocks: lines drawn from a small vocabulary.
std::string Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"cabinet", "folder", "block", "window",  "stream",
                                       "member",  "header", "data",  "history", "match"};
  std::string text;
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    text += kWords[(seed >> 16) % 10];
    text += (seed >> 8) % 7 == 0 ? '\n' : ' ';
  }
  return text.substr(0, size);
}

// MSZIP folders of several blocks: matches into the block before, a stream that begins in the
// data block before its own, and a damaged third block, which fails only the member whose data
// lies there: the member that ends in the second block is whole.
TEST(CabMszipTest, BlocksReachIntoTheBlockBeforeAndADamagedBlockFailsOnlyItsMembers) {
  const std::vector<std::pair<std::string, std::string>> files = {{"a.txt", Text(40000, 1)},
                                                                  {"b.txt", Text(60000, 2)}};
  struct Case {
    const char* name;
    size_t shift;
    int wrong_block;
    int result;
    Tree left;
  } cases[] = {
      {"whole", 0, -1, 0, Files(files)},
      {"shifted", 100, -1, 0, Files(files)},
      {"damaged", 0, 2, kCannotRead, Files({files[0]})},
  };
  for (const Case& test : cases) {
    TempDir sandbox;
    Cabinet cab;
    cab.files = files;
    cab.method = Method::kMszip;
    cab.sum = Sum::kRight;
    cab.shift = test.shift;
    cab.wrong_block = test.wrong_block;
    WriteTextFile(sandbox / "m.cab", Write(cab));
    EXPECT_EQ(Extract(Archiver::kCab, sandbox / "m.cab", sandbox / "d"), test.result) << test.name;
    EXPECT_EQ(Extracted(sandbox / "d"), test.left)
        << test.name << ": " << Describe(Extracted(sandbox / "d"));
  }
}

TEST(CabCutShortTest, EveryCutIsAnErrorAndLeavesOnlyWholeMembers) {
  TempDir sandbox;
  const std::vector<std::pair<std::string, std::string>> files = {{"first.txt", "one\n"},
                                                                  {"second.bin", Big(70000, 's')}};
  Cabinet cab;
  cab.files = files;
  cab.padding = 16;
  const std::string whole = Write(cab);
  // Inside the second block (first.txt is whole before it), in the headers, and in the
  // padding after the last block, where every member's data is there but the cabinet is not.
  struct Cut {
    size_t size;
    Tree left;
  } cuts[] = {{whole.size() - 20000, Files({{"first.txt", "one\n"}})},
              {40, Tree{}},
              {whole.size() - 1, Files(files)}};
  for (const Cut& cut : cuts) {
    const std::string name = "cut" + std::to_string(cut.size);
    WriteTextFile(sandbox / (name + ".cab"), whole.substr(0, cut.size));
    EXPECT_EQ(Extract(Archiver::kCab, sandbox / (name + ".cab"), sandbox / name), kCannotRead)
        << cut.size;
    EXPECT_EQ(Extracted(sandbox / name), cut.left)
        << cut.size << ": " << Describe(Extracted(sandbox / name));
  }
}

// Names are taken as the core's rule says: '\' separates only in UTF-8, the UTF-8 attribute
// declares UTF-8 (a name so declared that is none is not written), others are guessed.
TEST(CabNamesTest, TheUtf8AttributeDeclaresAndOtherNamesAreGuessed) {
  struct Case {
    std::string name;
    uint16_t attributes;
    std::string on_disk;  // "" when the member is not written
    int result;
  } cases[] = {
      {"dir\\\xC3\xA9.txt", 0xA0, "dir/\xC3\xA9.txt", 0},                 // declared UTF-8
      {"\x95\x5C\x82\xBE.txt", 0x20, "\xE8\xA1\xA8\xE3\x81\xA0.txt", 0},  // CP932 表だ
      {"\x95\x5C.txt", 0xA0, "", kCannotRead},                            // declared, not UTF-8
      {"ro.txt", 0x21, "ro.txt", 0},                                      // read-only
  };
  for (const Case& c : cases) {
    TempDir sandbox;
    Cabinet cab;
    cab.files = {{c.name, "data"}};
    cab.attributes = c.attributes;
    WriteTextFile(sandbox / "n.cab", Write(cab));
    EXPECT_EQ(Extract(Archiver::kCab, sandbox / "n.cab", sandbox / "d"), c.result) << c.on_disk;
    const Tree tree = Extracted(sandbox / "d");
    Tree expected;
    if (!c.on_disk.empty()) {
      expected = Files({{c.on_disk, "data"}});
      if (c.on_disk.find('/') != std::string::npos) expected["dir"] = Node{'d', "", 0};
    }
    EXPECT_EQ(tree, expected) << Describe(tree);
    if (c.attributes & 0x01) {
      ASSERT_TRUE(tree.count(c.on_disk));
      EXPECT_EQ(tree.at(c.on_disk).mode & 0222, 0u);
    }
  }
}

// A set of three: each cabinet holds whole files and names its neighbours.
void WriteSet(const TempDir& sandbox, const std::string& folder, const std::string& next_of_b) {
  mkdir((sandbox / folder).c_str(), 0755);
  WriteTextFile(sandbox / (folder + "/a.cab"),
                Write(Cabinet{{{"1.txt", "one"}}, "", "b.cab", Sum::kNone, 0, 0}));
  WriteTextFile(sandbox / (folder + "/b.cab"),
                Write(Cabinet{{{"2.txt", "two"}}, "a.cab", next_of_b, Sum::kNone, 1, 0}));
}

TEST(CabSetTest, AnyCabinetGivenReadsTheWholeSetFromItsFolder) {
  TempDir sandbox;
  WriteSet(sandbox, "set", "c.cab");
  WriteTextFile(sandbox / "set/c.cab",
                Write(Cabinet{{{"3.txt", "three"}}, "b.cab", "", Sum::kNone, 2, 0}));
  const Tree all = Files({{"1.txt", "one"}, {"2.txt", "two"}, {"3.txt", "three"}});
  for (const char* given : {"a.cab", "b.cab", "c.cab"}) {
    const std::string out = sandbox / (std::string("out-") + given);
    EXPECT_EQ(Extract(Archiver::kCab, sandbox / (std::string("set/") + given), out), 0) << given;
    EXPECT_EQ(Extracted(out), all) << given << ": " << Describe(Extracted(out));
  }
}

// Windows writers name the next cabinet in CP932: the file on disk has the name in UTF-8.
TEST(CabSetTest, ANextCabinetNamedInCp932IsFoundUnderItsUtf8Name) {
  TempDir sandbox;
  WriteTextFile(sandbox / "a.cab", Write(Cabinet{{{"1.txt", "one"}}, "", "\x95\x5C.cab"}));
  WriteTextFile(sandbox / "\xE8\xA1\xA8.cab",
                Write(Cabinet{{{"2.txt", "two"}}, "a.cab", "", Sum::kNone, 1, 0}));
  EXPECT_EQ(Extract(Archiver::kCab, sandbox / "a.cab", sandbox / "d"), 0);
  EXPECT_EQ(Extracted(sandbox / "d"), Files({{"1.txt", "one"}, {"2.txt", "two"}}));
}

// A later cabinet that is missing, or named with a path that leads out of the archive's
// folder, is not read: only the name's last part is looked up, in that folder. The set is
// then incomplete, which the result says, though every member read was whole.
TEST(CabSetTest, ACabinetOutsideTheFolderOrMissingIsNotReadAndTheResultSaysSo) {
  const std::string outside = Write(Cabinet{{{"3.txt", "outside"}}, "b.cab", "", Sum::kNone, 2, 0});
  for (const char* next : {"c.cab", "../c.cab", "..\\c.cab", "sub/../../c.cab"}) {
    TempDir work;
    WriteSet(work, "set", next);
    // Beside the set's folder, where the names that climb would lead.
    WriteTextFile(work / "c.cab", outside);
    const std::string out = work / "out";
    EXPECT_EQ(Extract(Archiver::kCab, work / "set/a.cab", out), 0x8002) << next;
    EXPECT_EQ(Extracted(out), Files({{"1.txt", "one"}, {"2.txt", "two"}}))
        << next << ": " << Describe(Extracted(out));
  }
}

}  // namespace
}  // namespace archivers_test
