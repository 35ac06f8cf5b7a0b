// A ZIP's members shared out to several threads give what one thread gives: the same tree (types,
// contents, permissions, times, read back from the disk), the same result and the same message,
// with the thread count forced to 1, 2 and 8 through ARCLIB_THREADS.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/archiver.h"
#include "core/extraction.h"
#include "tests/test_support.h"

namespace archivers_test {
namespace {

// What one extraction left: each path with its type, content, mode and modification time.
struct Outcome {
  int result;
  std::string message;
  std::vector<std::string> entries;
};

Outcome Unpack(const std::string& archive, const std::string& destination, int threads) {
  const time_t started = time(nullptr);
  char message[512] = "unset";
  Outcome outcome{0, "", {}};
  {
    ScopedEnvironment environment;
    environment.Set("ARCLIB_THREADS", std::to_string(threads).c_str());
    outcome.result = archiver_extract(archiver_format_named("zip"), archive.c_str(),
                                      destination.c_str(), message, sizeof message);
    outcome.message = message;
  }
  for (const auto& [path, node] : Snapshot(destination)) {
    struct stat st;
    EXPECT_EQ(lstat((destination + "/" + path).c_str(), &st), 0) << path;
    // A time from the archive, or the time of writing (a folder without a member) as "now".
    std::string when = st.st_mtim.tv_sec >= started - 60 ? std::string("now")
                                                         : std::to_string(st.st_mtim.tv_sec) + "." +
                                                               std::to_string(st.st_mtim.tv_nsec);
    outcome.entries.push_back(path + " " + node.type + " " + std::to_string(st.st_mode) + " " +
                              when + " " + std::to_string(node.content.size()) + ":" +
                              std::to_string(std::hash<std::string>()(node.content)));
  }
  return outcome;
}

// Unpacks `archive` with 1, 2 and 8 threads into fresh copies of what `prepare` makes, and
// expects the same outcome each time.
void ExpectSameOnEveryThreadCount(const std::string& archive,
                                  void (*prepare)(const std::string& destination) = nullptr) {
  TempDir scratch;
  std::vector<Outcome> outcomes;
  for (int threads : {1, 2, 8}) {
    std::string destination = scratch / ("t" + std::to_string(threads));
    if (prepare != nullptr) prepare(destination);
    outcomes.push_back(Unpack(archive, destination, threads));
  }
  for (size_t i = 1; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].result, outcomes[0].result) << archive << ", run " << i;
    EXPECT_EQ(outcomes[i].message, outcomes[0].message) << archive << ", run " << i;
    EXPECT_EQ(outcomes[i].entries, outcomes[0].entries) << archive << ", run " << i;
  }
}

TEST(ParallelZipTest, EveryFixtureZipGivesTheSameOutcome) {
  std::string folder = FixturePath("");
  DIR* listing = opendir(folder.c_str());
  ASSERT_NE(listing, nullptr) << folder;
  int seen = 0;
  while (struct dirent* item = readdir(listing)) {
    std::string name = item->d_name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".zip") != 0) continue;
    ExpectSameOnEveryThreadCount(FixturePath(name));
    ++seen;
  }
  closedir(listing);
  EXPECT_GT(seen, 10);
}

// Bytes that deflate stores as they are, so that one can be damaged in the archive's file.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Folders with members, then many files below them, some compressible, some not.
std::vector<Member> ManyMembers() {
  std::vector<Member> members = {{Member::kDir, "top/", "", 0750}, {Member::kDir, "top/a/", ""}};
  for (int i = 0; i < 60; ++i) {
    std::string folder = i % 3 == 0 ? "top/a/" : i % 3 == 1 ? "top/b/c/" : "";
    std::string data = i % 2 == 0 ? std::string(1000 + 97 * i, static_cast<char>('a' + i % 26))
                                  : RandomBytes(3000 + 13 * i, static_cast<unsigned>(i));
    members.push_back({Member::kFile, folder + "f" + std::to_string(i), data,
                       static_cast<mode_t>(i % 5 == 0 ? 0600 : 0644)});
  }
  return members;
}

// Flips one byte in the middle of `data` where the archive's file holds it as it is.
void Damage(const std::string& archive, const std::string& data) {
  std::string bytes = ReadFile(archive);
  size_t at = bytes.find(data);
  ASSERT_NE(at, std::string::npos);
  bytes[at + data.size() / 2] ^= 0x55;
  WriteTextFile(archive, bytes);
}

TEST(ParallelZipTest, GeneratedZipsGiveTheSameOutcome) {
  TempDir scratch;
  std::vector<Member> many = ManyMembers();
  std::vector<Member> duplicate = many;
  duplicate.push_back({Member::kFile, "top/a/f0", "a later copy"});
  std::vector<Member> clash = many;
  clash.push_back({Member::kFile, "top/b", "a file where a folder is"});
  std::vector<Member> late_folder = many;
  late_folder.push_back({Member::kDir, "top/b/c/", "", 0700});
  std::vector<Member> with_link = many;
  with_link.insert(with_link.begin() + 5, {Member::kSymlink, "top/link", "a/f0"});
  // Only archives whose members cannot affect each other are shared out.
  const struct {
    const char* label;
    std::vector<Member> members;
    bool shared_out;
  } kCases[] = {
      {"many", many, true},
      {"duplicate", duplicate, false},
      {"clash", clash, false},
      {"late_folder", late_folder, false},
      {"with_link", with_link, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string archive = scratch / (std::string(c.label) + ".zip");
    WriteArchive(archive, Container::kZip, c.members);
    {
      ScopedEnvironment environment;
      environment.Set("ARCLIB_THREADS", "8");
      EXPECT_EQ(archiver_parallel_threads(archiver_format_named("zip"), archive.c_str()),
                c.shared_out ? 8u : 1u);
    }
    ExpectSameOnEveryThreadCount(archive);
  }
}

// Unforced, a large ZIP is shared out only when its members are large on average: making many
// small files in one folder on several threads is slower than on one.
TEST(ParallelZipTest, ByDefaultOnlyLargeMembersAreSharedOut) {
  TempDir scratch;
  std::vector<Member> large = {{Member::kFile, "a", RandomBytes(5 << 20, 1)},
                               {Member::kFile, "b", RandomBytes(5 << 20, 2)}};
  std::vector<Member> small = {{Member::kFile, "big", RandomBytes(9 << 20, 3)}};
  for (int i = 0; i < 200; ++i) small.push_back({Member::kFile, "f" + std::to_string(i), "x"});
  ScopedEnvironment environment;
  environment.Set("ARCLIB_THREADS", "");
  for (const auto& [label, members, shared_out] :
       std::vector<std::tuple<const char*, std::vector<Member>, bool>>{{"large", large, true},
                                                                       {"small", small, false}}) {
    SCOPED_TRACE(label);
    const std::string archive = scratch / (std::string(label) + ".zip");
    WriteArchive(archive, Container::kZip, members);
    const unsigned threads =
        archiver_parallel_threads(archiver_format_named("zip"), archive.c_str());
    if (shared_out && archiver_os_processor_count() > 1) {
      EXPECT_GT(threads, 1u);
    } else {
      EXPECT_EQ(threads, 1u);
    }
  }
}

// A name that exists already is refused, and damage to a later member replaces that result;
// each on a different thread, the merge must still give the single-thread answer.
TEST(ParallelZipTest, RefusalsAndDamageMergeAsOnOneThread) {
  TempDir scratch;
  std::vector<Member> members = ManyMembers();
  std::string archive = scratch / "damaged.zip";
  WriteArchive(archive, Container::kZip, members);
  Damage(archive, members[41].data);  // f39, incompressible
  ExpectSameOnEveryThreadCount(archive);
  ExpectSameOnEveryThreadCount(archive, [](const std::string& destination) {
    ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((destination + "/top").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((destination + "/top/b").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((destination + "/top/b/c").c_str(), 0755), 0);
    WriteTextFile(destination + "/top/b/c/f7", "there before");
    WriteTextFile(destination + "/f59", "there before");
  });
  // Without damage, the first refusal is the answer.
  std::string clean = scratch / "clean.zip";
  WriteArchive(clean, Container::kZip, members);
  ExpectSameOnEveryThreadCount(clean, [](const std::string& destination) {
    ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
    WriteTextFile(destination + "/f59", "there before");
    WriteTextFile(destination + "/f5", "there before");
  });
}

// Damages the deflate stream of the member `name` in the middle, in its local entry.
void DamageDeflated(const std::string& archive, const std::string& name) {
  std::string bytes = ReadFile(archive);
  size_t header = bytes.find(std::string("PK\3\4"));
  while (header != std::string::npos && bytes.compare(header + 30, name.size(), name) != 0) {
    header = bytes.find(std::string("PK\3\4"), header + 4);
  }
  ASSERT_NE(header, std::string::npos) << name;
  auto le16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  ASSERT_EQ(le16(header + 8), 8u) << name << " is not deflated";
  // Sizes follow the data (libarchive writes a data descriptor): the stream of 2,940 equal
  // bytes takes more than 10.
  const size_t data = header + 30 + le16(header + 26) + le16(header + 28);
  for (size_t i = 2; i < 10; ++i) bytes[data + i] ^= 0x5A;
  WriteTextFile(archive, bytes);
}

// A member whose data fails fatally (its deflate stream is garbage) fails alone: every other
// member is extracted, on any thread count and in every run, as unzip does.
TEST(ParallelZipTest, AMemberWhoseDataFailsFailsAloneOnAnyThreadCount) {
  TempDir scratch;
  const std::vector<Member> members = ManyMembers();
  const std::string archive = scratch / "fatal.zip";
  WriteArchive(archive, Container::kZip, members);
  DamageDeflated(archive, "f20");
  for (int run = 0; run < 3; ++run) ExpectSameOnEveryThreadCount(archive);
  const Outcome one = Unpack(archive, scratch / "one", 1);
  EXPECT_EQ(one.result, ARCHIVER_CANNOT_READ);
  EXPECT_NE(one.message.find("f20"), std::string::npos) << one.message;
  const Outcome eight = Unpack(archive, scratch / "eight", 8);
  // 4 folders and 60 files, but for the damaged one.
  EXPECT_EQ(eight.entries.size(), 63u);
  auto has = [&](const std::string& path) {
    for (const std::string& entry : eight.entries) {
      if (entry.compare(0, path.size() + 1, path + " ") == 0) return true;
    }
    return false;
  };
  EXPECT_FALSE(has("f20"));
  EXPECT_TRUE(has("f59"));
  EXPECT_TRUE(has("top/b/c/f58"));
}

// Through unzip32.dll the threads run in the confined decoder process, whose system-call filter
// lets a thread start but no process.
TEST(ParallelZipTest, TheConfinedDecoderRunsThreadsAlike) {
  TempDir scratch;
  std::string archive = scratch / "many.zip";
  WriteArchive(archive, Container::kZip, ManyMembers());
  Tree reference;
  for (const char* threads : {"1", "4"}) {
    std::string destination = scratch / (std::string("t") + threads);
    {
      ScopedEnvironment environment;
      environment.Set("ARCLIB_THREADS", threads);
      EXPECT_EQ(Extract(Archiver::kUnZip, archive, destination), 0) << threads;
    }
    Tree tree = Snapshot(destination);
    EXPECT_EQ(tree.size(), 64u) << threads;  // 4 folders, 60 files
    if (reference.empty()) reference = tree;
    EXPECT_EQ(tree, reference) << threads;
  }
}

}  // namespace
}  // namespace archivers_test
