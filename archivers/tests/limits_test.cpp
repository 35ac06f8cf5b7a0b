// Hostile archives made here: links through names that are no separators, files that fail
// half-way, the disk reserve, and deep folder trees. Every outcome is read back from the disk,
// with the kernel resolving the links.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace archivers_test {
namespace {

constexpr int kCannotRead = 0x8002;
constexpr int kWriteFailed = 0x8005;
constexpr int kSkipped = 0x8006;

// Everything the sandbox holds, but for what lies below `destination`, the archives and the
// files `keep`.
std::vector<std::string> StrayEntries(const std::string& sandbox, const std::string& destination,
                                      const std::vector<std::string>& keep) {
  std::vector<std::string> stray;
  for (const auto& [path, node] : Snapshot(sandbox)) {
    const std::string full = sandbox + "/" + path;
    if (full == destination || full.rfind(destination + "/", 0) == 0) continue;
    if (destination.rfind(full + "/", 0) == 0) continue;  // a folder on the way
    bool kept = path.size() > 4 && path.compare(path.size() - 4, 4, ".tar") == 0;
    for (const std::string& name : keep) kept = kept || path == name;
    if (!kept) stray.push_back(path);
  }
  return stray;
}

// Names that a file being written has while it is not complete.
std::vector<std::string> PartialFiles(const std::string& root) {
  std::vector<std::string> partial;
  for (const auto& [path, node] : Snapshot(root)) {
    if (path.find(".arclib-partial-") != std::string::npos) partial.push_back(path);
  }
  return partial;
}

struct LinkEscapeCase {
  const char* label;
  std::vector<Member> first;  // extracted into dest
  int first_result;
  std::vector<std::string> refused;  // names of the first archive that must not be there
  // A second archive, extracted into dest/<second_into> (a path the caller builds: links in it
  // are followed, as for a per-archive folder).
  const char* second_into;
};

void PrintTo(const LinkEscapeCase& c, std::ostream* os) { *os << c.label; }

class LinkEscapeTest : public testing::TestWithParam<LinkEscapeCase> {};

// In tar, '\' is an ordinary byte: a folder or link may be called "\", and a link target that
// steps through it must be judged with '/' alone as the separator, as the kernel does.
TEST_P(LinkEscapeTest, NoLinkLeadsOutAndNothingLandsOutside) {
  const LinkEscapeCase& c = GetParam();
  TempDir sandbox;
  // Three levels deep, so that a climb of one, two or three lands in the sandbox.
  const std::string dest = sandbox / "a/b/dest";
  WriteArchive(sandbox / "first.tar", Container::kTar, c.first);
  EXPECT_EQ(Extract(Archiver::kTar, sandbox / "first.tar", dest), c.first_result);
  for (const std::string& name : c.refused) EXPECT_FALSE(Exists(dest + "/" + name)) << name;
  EXPECT_EQ(LinksLeadingOut(dest), std::vector<std::string>{});

  WriteArchive(sandbox / "second.tar", Container::kTar,
               {{Member::kDir, "sub", ""}, {Member::kFile, "sub/evil.txt", "evil"}});
  Extract(Archiver::kTar, sandbox / "second.tar", dest + "/" + c.second_into);
  EXPECT_EQ(StrayEntries(sandbox.path(), dest, {}), std::vector<std::string>{});
  EXPECT_EQ(LinksLeadingOut(dest), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkEscapeTest,
    testing::Values(
        // d/\ -> .. is the destination; d/L -> ./\/.. is then its parent.
        LinkEscapeCase{"BackslashLinkThenClimb",
                       {{Member::kDir, "d", ""},
                        {Member::kSymlink, "d/\\", ".."},
                        {Member::kSymlink, "d/L", "./\\/.."}},
                       kSkipped,
                       {"d/L"},
                       "d/L/x"},
        LinkEscapeCase{"BackslashLinkThenDeepClimb",
                       {{Member::kSymlink, "d/\\", ".."},
                        {Member::kSymlink, "d/e/L", "..\\/\\/../../.."},
                        {Member::kSymlink, "d/M", "\\/../.."}},
                       kSkipped,
                       {"d/e/L", "d/M"},
                       "d/M"},
        // Through a folder called "\": the same climb after a name.
        LinkEscapeCase{"BackslashFolderThenClimb",
                       {{Member::kDir, "d/\\", ""},
                        {Member::kSymlink, "d/\\/up", ".."},
                        {Member::kSymlink, "d/L", "\\/up/.."}},
                       kSkipped,
                       {"d/L"},
                       "d/L"},
        // Links that only step down through "\" are kept, and lead where they say.
        LinkEscapeCase{"BackslashNamesInsideAreKept",
                       {{Member::kDir, "d/\\", ""},
                        {Member::kFile, "d/\\/f", "x"},
                        {Member::kSymlink, "d/to-f", "\\/f"},
                        {Member::kSymlink, "d/\\/up", ".."}},
                       0,
                       {},
                       "d/to-f-folder"}),
    [](const testing::TestParamInfo<LinkEscapeCase>& info) { return info.param.label; });

TEST(PartialFileTest, AMemberCutShortLeavesNothingUnderItsName) {
  TempDir sandbox;
  std::string noise;
  uint32_t x = 7;
  for (int i = 0; i < 300000; ++i)
    noise.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 24));
  WriteArchive(sandbox / "full.tgz", Container::kTarGz,
               {{Member::kFile, "small.txt", "small"}, {Member::kFile, "noise.bin", noise}});
  const std::string full = ReadFile(sandbox / "full.tgz");
  WriteTextFile(sandbox / "cut.tgz", full.substr(0, full.size() / 2));
  EXPECT_EQ(Extract(Archiver::kTar, sandbox / "cut.tgz", sandbox / "d"), kCannotRead);
  EXPECT_EQ(List(sandbox / "d"), std::vector<std::string>{"small.txt"});
}

TEST(PartialFileTest, ALaterCopyReplacesOnlyThisCallsOwnFile) {
  TempDir sandbox;
  const std::string dest = sandbox / "d";
  WriteArchive(sandbox / "a.tar", Container::kTar,
               {{Member::kFile, "f", "first"},
                {Member::kFile, "f", "second"},
                {Member::kSymlink, "f", "elsewhere"},  // a file of this call: replaced
                {Member::kFile, "g", "mine"}});
  ASSERT_EQ(Extract(Archiver::kTar, sandbox / "a.tar", dest), 0);
  EXPECT_EQ(Snapshot(dest).at("f").type, 'l');
  EXPECT_EQ(PartialFiles(dest), std::vector<std::string>{});
  // A second call: every name is taken, and nothing is replaced.
  EXPECT_EQ(Extract(Archiver::kTar, sandbox / "a.tar", dest), kSkipped);
  EXPECT_EQ(ReadFile(dest + "/g"), "mine");
  EXPECT_EQ(Snapshot(dest).at("f").content, "elsewhere");
  EXPECT_EQ(PartialFiles(dest), std::vector<std::string>{});
}

// Sets the disk reserve for one scope.

int ExtractWithMessage(const std::string& archive, const std::string& destination,
                       std::string* message) {
  Library library("tar32.dll");
  auto entry = reinterpret_cast<ArcCommandEntry>(library.Symbol("Tar"));
  char text[256] = "";
  int result =
      entry(nullptr, CommandLine(Archiver::kTar, archive, destination).c_str(), text, sizeof text);
  *message = text;
  return result;
}

TEST(DiskReserveTest, WritingThatWouldEatIntoTheReserveStopsAndLeavesNothing) {
  TempDir sandbox;
  WriteArchive(sandbox / "a.tar", Container::kTar,
               {{Member::kDir, "folder", ""},
                {Member::kFile, "folder/data.bin", std::string(100000, 'x')},
                {Member::kFile, "later.txt", "later"}});
  std::string message;
  {
    // More than any disk has free.
    ScopedEnvironment reserve;
    reserve.Set("ARCLIB_DISK_RESERVE", "1000000G");
    EXPECT_EQ(ExtractWithMessage(sandbox / "a.tar", sandbox / "d", &message), kWriteFailed);
    EXPECT_NE(message.find("ARCLIB_DISK_RESERVE"), std::string::npos) << message;
  }
  EXPECT_EQ(List(sandbox / "d"), std::vector<std::string>{"folder"});
  EXPECT_EQ(List(sandbox / "d/folder"), std::vector<std::string>{});
  for (const char* off : {"0", "1K", "64M"}) {
    ScopedEnvironment reserve;
    reserve.Set("ARCLIB_DISK_RESERVE", off);
    const std::string dest = sandbox / (std::string("ok-") + off);
    EXPECT_EQ(ExtractWithMessage(sandbox / "a.tar", dest, &message), 0) << off << ": " << message;
    EXPECT_EQ(ReadFile(dest + "/folder/data.bin").size(), 100000u) << off;
  }
}

std::string Nested(int depth, const std::string& leaf = "") {
  std::string path;
  for (int i = 0; i < depth; ++i) path += (i ? "/n" : "n") + std::to_string(i);
  return leaf.empty() ? path : path + "/" + leaf;
}

// Deeper than the folders kept open at once: going down, climbing back through folders whose
// handles were closed, and coming back into a folder after its times were set.
TEST(DeepTreeTest, FoldersFarBelowAndBackAreWrittenAndKeepTheirTimes) {
  constexpr int kDepth = 300;
  TempDir sandbox;
  std::vector<Member> members;
  for (int depth = 1; depth <= kDepth; ++depth)
    members.push_back({Member::kDir, Nested(depth), ""});
  members.push_back({Member::kFile, Nested(kDepth, "deepest.txt"), "deep"});
  members.push_back({Member::kFile, Nested(1, "shallow.txt"), "up"});
  members.push_back({Member::kFile, Nested(kDepth / 2, "middle.txt"), "middle"});
  members.push_back({Member::kHardlink, Nested(2, "link.txt"), Nested(kDepth, "deepest.txt")});
  members.push_back({Member::kFile, "top.txt", "top"});
  WriteArchive(sandbox / "deep.tar", Container::kTar, members);
  Library keep_loaded("tar32.dll");
  const size_t descriptors = OpenDescriptors();
  const std::string dest = sandbox / "d";
  ASSERT_EQ(Extract(Archiver::kTar, sandbox / "deep.tar", dest), 0);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(ReadFile(dest + "/" + Nested(kDepth, "deepest.txt")), "deep");
  EXPECT_EQ(ReadFile(dest + "/" + Nested(1, "shallow.txt")), "up");
  EXPECT_EQ(ReadFile(dest + "/" + Nested(kDepth / 2, "middle.txt")), "middle");
  EXPECT_EQ(ReadFile(dest + "/" + Nested(2, "link.txt")), "deep");
  // Every folder has the archive's time, also those written into after they were made.
  for (int depth = 1; depth <= kDepth; ++depth) {
    struct stat st;
    ASSERT_EQ(stat((dest + "/" + Nested(depth)).c_str(), &st), 0) << depth;
    EXPECT_EQ(st.st_mtime, 1600000000) << "depth " << depth;
  }
}

// A tar wrapped in gzip twice is still a tar; deeper nesting is bounded (see gzip_stream_test).
TEST(GzipLayerTest, ATarGzippedTwiceIsStillATar) {
  TempDir sandbox;
  WriteArchive(sandbox / "inner.tgz", Container::kTarGz, {{Member::kFile, "f.txt", "x"}});
  WriteGzip(sandbox / "twice.tgz.gz", ReadFile(sandbox / "inner.tgz"));
  ASSERT_EQ(Extract(Archiver::kTar, sandbox / "twice.tgz.gz", sandbox / "d"), 0);
  EXPECT_EQ(List(sandbox / "d"), std::vector<std::string>{"f.txt"});
  EXPECT_EQ(ReadFile(sandbox / "d/f.txt"), "x");
}

}  // namespace
}  // namespace archivers_test
