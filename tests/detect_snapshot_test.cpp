// Detection from one snapshot of a file's head and tail gives the same answer as one
// seek and read per probe, over a large generated corpus.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "arclib/internal.h"
#include "support.h"

namespace {

// Signatures at the places the probes look, and near them, so that every probe and
// every pair of probes is met, matched and missed by one byte.
const struct {
  int64_t offset;  // negative: from the end
  std::string bytes;
} kPlants[] = {
    {766, "96"}, {765, "96"}, {2, "-lh"},          {0, "PK"},    {0, "MSCF"}, {0, "GCA"},
    {0, "<<<"},  {-5, "---"}, {-4, "---"},         {9, "ACE"},   {0, "ACE"},  {1, "CE"},
    {0, "Rar"},  {0, "yz0"},  {0, "\x1F\x8B\x08"}, {0, "PK-lh"}, {-3, "---"},
};

// Lengths around every edge the probes have: 3, 5, 8, 12, 768 and the snapshot's head.
size_t PickLength(std::mt19937 &random) {
  static const size_t kEdges[] = {0,  1,  2,   3,   4,   5,   6,   7,   8,   9,   10, 11,
                                  12, 13, 765, 766, 767, 768, 769, 770, 771, 772, 773};
  if (random() % 2 == 0) return kEdges[random() % (sizeof kEdges / sizeof kEdges[0])];
  return random() % 20000;
}

}  // namespace

TEST(DetectSnapshot, AgreesWithOneReadPerProbe) {
  ScratchFolder folder;
  std::string path = folder / "probe.bin";
  std::mt19937 random(20261220);
  int matched = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string bytes(PickLength(random), '\0');
    for (char &byte : bytes) byte = static_cast<char>(random() % 4 == 0 ? random() : 0);
    int plants = static_cast<int>(random() % 3);
    for (int p = 0; p < plants; ++p) {
      const auto &plant = kPlants[random() % (sizeof kPlants / sizeof kPlants[0])];
      int64_t at = plant.offset >= 0 ? plant.offset : int64_t(bytes.size()) + plant.offset;
      for (size_t k = 0; k < plant.bytes.size(); ++k) {
        if (at + int64_t(k) >= 0 && at + int64_t(k) < int64_t(bytes.size())) {
          bytes[at + k] = plant.bytes[k];
        }
      }
    }
    ASSERT_TRUE(WriteFile(path, bytes));
    ArcOsFile file;
    int64_t size = -1;
    ASSERT_TRUE(ArcOsOpenForProbe(path.c_str(), &file, &size, nullptr));
    ASSERT_EQ(size, int64_t(bytes.size()));
    ArcFormat by_probes = ArcDetectOpenFileByProbes(file);
    ASSERT_TRUE(ArcOsSeek(file, 0, 0));
    ArcFormat from_snapshot = ArcDetectOpenFile(file, size);
    ArcOsClose(file);
    ASSERT_EQ(from_snapshot, by_probes) << "file " << i << " of " << bytes.size() << " bytes";
    matched += by_probes != ARC_FORMAT_NONE;
  }
  EXPECT_GT(matched, 5000);  // the corpus really exercises the signatures
}
