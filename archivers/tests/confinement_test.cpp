// Confinement as an attacker meets it: another local user racing an extraction in a folder it
// can write, and code running inside a decoder that has confined itself (the hooks of the test
// build's decoder, tests/hooked/). Every outcome is read from the disk: the trees are walked
// and every link resolved by the kernel.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "arclib/archiver_abi.h"
#include "decoder/confine.h"
#include "test_support.h"

namespace {

using archivers_test::Call;
using archivers_test::CallTar;
using archivers_test::Container;
using archivers_test::Exists;
using archivers_test::Library;
using archivers_test::Member;
using archivers_test::ScopedEnvironment;
using archivers_test::TempDir;
using archivers_test::WriteTextFile;

constexpr int kWriteFailed = 0x8005;

const std::string kTar = std::string(ARCHIVERS_LIBRARY_DIR) + "/tar32.dll";
const std::string kHookedTar = std::string(ARCHIVERS_HOOKED_DIR) + "/tar32.dll";

// Every entry below `root` as the kernel sees it (nothing followed), for "nothing changed".
std::string Listing(const std::string& root) {
  return archivers_test::Describe(archivers_test::Snapshot(root));
}

// A second local user for the length of a test, made with useradd where the test runs as
// root; its uid, or -1 (the test then says why it is skipped).
class OtherUser {
 public:
  OtherUser() {
    if (geteuid() != 0 || access("/usr/sbin/useradd", X_OK) != 0) return;
    name_ = "arclibt" + std::to_string(getpid() % 100000);
    const std::string add =
        "/usr/sbin/useradd -M -N -s /usr/sbin/nologin " + name_ + " 2>/dev/null";
    if (system(add.c_str()) != 0) return;
    struct passwd* entry = getpwnam(name_.c_str());
    if (entry != nullptr) uid_ = entry->pw_uid, gid_ = entry->pw_gid;
  }
  ~OtherUser() {
    if (uid_ >= 0) (void)!system(("/usr/sbin/userdel " + name_ + " 2>/dev/null").c_str());
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;
  int uid() const { return uid_; }
  // Runs `work` as this user in a child process; its pid.
  template <typename Work>
  pid_t Run(Work work) const {
    const pid_t child = fork();
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(2);
      work();
      _exit(0);
    }
    return child;
  }

 private:
  std::string name_;
  int uid_ = -1;
  int gid_ = -1;
};

// --- The destination: opened once, only links no other user can change followed ----------

struct Folder {
  const char* path;  // below the sandbox, made in order
  mode_t mode;
  bool other = false;  // owned by the other user
};
struct Link {
  const char* path;
  const char* target;  // "@" stands for the sandbox's path
  bool other = false;
};
struct DestinationLinkCase {
  const char* what;
  std::vector<Folder> folders;
  std::vector<Link> links;
  const char* destination;  // given to the library, below the sandbox
  const char* landed;       // where the members must be, nullptr when refused
  const char* refusal;      // a part of the message when refused
};

const char kChangeable[] = "symbolic link another user could change";

const DestinationLinkCase kDestinationLinks[] = {
    {"the caller's link in a private folder",
     {{"real", 0755}, {"home", 0755}},
     {{"home/lnk", "@/real"}},
     "home/lnk/out",
     "real/out",
     nullptr},
    {"the destination itself a link", {{"real", 0755}}, {{"lnk", "real"}}, "lnk", "real", nullptr},
    {"the caller's link in a sticky folder anyone can write",
     {{"real", 0755}, {"tmp", 01777}},
     {{"tmp/lnk", "@/real"}},
     "tmp/lnk/out",
     "real/out",
     nullptr},
    {"a chain: absolute, then relative from the link's folder",
     {{"real", 0755}, {"hop", 0755}},
     {{"first", "@/hop"}, {"hop/second", "../real"}},
     "first/second/new/deeper",
     "real/new/deeper",
     nullptr},
    {"another user's link in a sticky folder anyone can write",
     {{"real", 0755}, {"tmp", 01777}},
     {{"tmp/lnk", "@/real", true}},
     "tmp/lnk/out",
     nullptr,
     kChangeable},
    {"the caller's link in a folder anyone can write",
     {{"real", 0755}, {"shared", 0777}},
     {{"shared/lnk", "@/real"}},
     "shared/lnk/out",
     nullptr,
     kChangeable},
    {"the caller's link in a folder its group can write",
     {{"real", 0755}, {"group", 0775}},
     {{"group/lnk", "@/real"}},
     "group/lnk/out",
     nullptr,
     kChangeable},
    {"the caller's link in another user's folder",
     {{"real", 0755}, {"theirs", 0755, true}},
     {{"theirs/lnk", "@/real"}},
     "theirs/lnk/out",
     nullptr,
     kChangeable},
    {"a trusted link to a folder with a changeable one",
     {{"real", 0755}, {"shared", 0777}},
     {{"first", "shared"}, {"shared/second", "@/real"}},
     "first/second/out",
     nullptr,
     kChangeable},
    {"a loop of links",
     {},
     {{"one", "two"}, {"two", "@/one"}},
     "one/out",
     nullptr,
     "too many symbolic links"},
};

// Each case's outcome from the disk: the members where the kernel resolves the destination,
// or, refused, nothing anywhere changed; every link of the setup still the one made.
TEST(DestinationTest, OnlyLinksNoOtherUserCanChangeAreFollowed) {
  const std::string archive = archivers_test::FixturePath("targz_folders.tgz");
  if (!Exists(archive)) GTEST_SKIP() << "the shared test archives are absent";
  OtherUser other;
  for (const DestinationLinkCase& c : kDestinationLinks) {
    bool needs_other = false;
    for (const Folder& folder : c.folders) needs_other = needs_other || folder.other;
    for (const Link& link : c.links) needs_other = needs_other || link.other;
    if (needs_other && other.uid() < 0) {
      std::printf("skipped \"%s\": a second local user cannot be made here (needs root)\n", c.what);
      continue;
    }
    for (const char* service : {"1", "0"}) {
      TempDir sandbox;
      ScopedEnvironment environment;
      environment.Set("ARCLIB_DECODER_SERVICE", service);
      const std::string label = std::string(c.what) + ", service " + service;
      for (const Folder& folder : c.folders) {
        const std::string path = sandbox / folder.path;
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), folder.mode), 0);
        if (folder.other) {
          ASSERT_EQ(chown(path.c_str(), other.uid(), -1), 0);
        }
      }
      std::vector<std::string> targets;
      for (const Link& link : c.links) {
        std::string target = link.target;
        if (target[0] == '@') target = sandbox.path() + target.substr(1);
        targets.push_back(target);
        const std::string path = sandbox / link.path;
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
        if (link.other) {
          ASSERT_EQ(lchown(path.c_str(), other.uid(), -1), 0);
        }
      }
      const std::string before = Listing(sandbox.path());
      Call call = CallTar(kTar, archive, sandbox / c.destination);
      if (c.landed != nullptr) {
        EXPECT_EQ(call.result, 0) << label << ": " << call.message;
        const std::string landed = sandbox / c.landed;
        char real[PATH_MAX];
        ASSERT_NE(realpath((sandbox / c.destination).c_str(), real), nullptr) << label;
        EXPECT_EQ(std::string(real), landed) << label;
        struct stat st;
        EXPECT_TRUE(lstat((landed + "/d1/f3").c_str(), &st) == 0 && S_ISREG(st.st_mode))
            << label << ": " << Listing(sandbox.path());
      } else {
        EXPECT_EQ(call.result, kWriteFailed) << label << ": " << call.message;
        EXPECT_NE(call.message.find(c.refusal), std::string::npos) << label << ": " << call.message;
        EXPECT_EQ(Listing(sandbox.path()), before) << label;
      }
      for (size_t i = 0; i < c.links.size(); ++i) {
        char target[PATH_MAX];
        const ssize_t length =
            readlink((sandbox / c.links[i].path).c_str(), target, sizeof target - 1);
        EXPECT_EQ(std::string(target, length > 0 ? length : 0), targets[i]) << label;
      }
    }
  }
}

// The attack of a shared download folder: another user renames the per-archive folder the
// moment it is made and puts a link to the victim's folder in its place, again and again.
// Nothing may land in the victim's folder; what the extraction wrote is in the real folder.
TEST(DestinationTest, AnotherUserRacingTheFolderRedirectsNothing) {
  const std::string archive = archivers_test::FixturePath("targz_folders.tgz");
  if (!Exists(archive)) GTEST_SKIP() << "the shared test archives are absent";
  OtherUser attacker;
  if (attacker.uid() < 0)
    GTEST_SKIP() << "a second local user cannot be made here (needs root and useradd)";
  TempDir sandbox, victim;
  const std::string shared = sandbox / "shared";
  ASSERT_EQ(chmod(sandbox.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  const std::string before = Listing(victim.path());
  const std::string folder = shared + "/x", moved = shared + "/moved";
  const std::string target = victim.path();
  const pid_t racer = attacker.Run([&] {
    for (long i = 0; i < 20000000; ++i) {
      if (rename(folder.c_str(), moved.c_str()) == 0) {
        symlink(target.c_str(), folder.c_str());
        usleep(200);
        unlink(folder.c_str());
        rename(moved.c_str(), (moved + std::to_string(i)).c_str());
      }
    }
  });
  ASSERT_GT(racer, 0);
  for (int i = 0; i < 150; ++i) {
    Call call = CallTar(kTar, archive, folder);
    (void)call;
  }
  kill(racer, SIGKILL);
  waitpid(racer, nullptr, 0);
  EXPECT_EQ(Listing(victim.path()), before) << "members landed in the victim's folder";
  size_t raced = 0;
  for (const std::string& name : archivers_test::List(shared)) raced += name.rfind("moved", 0) == 0;
  EXPECT_GT(raced, 0u) << "the other user never got to swap the folder";
}

// --- The staged tree is hostile input to the publisher --------------------------------------

// A decoder (here with its confinement off, as a fault could leave it) writes a staging tree no
// honest one would; only what the core's rules allow reaches the destination.
TEST(PublishTest, AHostileStagedTreePublishesOnlyWhatTheRulesAllow) {
  for (const char* service : {"1", "0"}) {
    TempDir sandbox;
    ScopedEnvironment environment;
    environment.Set("ARCLIB_DECODER_LANDLOCK", "0");
    environment.Set("ARCLIB_DECODER_SECCOMP", "0");
    environment.Set("ARCLIB_DECODER_SERVICE", service);
    const std::string destination = sandbox / "d";
    ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((destination + "/existing").c_str(), 0755), 0);
    WriteTextFile(destination + "/keep.txt", "original\n");
    const std::string archive = sandbox / "decoder-hook-attack-stage.tar";
    WriteTextFile(archive, "\n");
    Call call = CallTar(kHookedTar, archive, destination);
    EXPECT_EQ(call.result, 0x8006) << call.message;
    EXPECT_TRUE(archivers_test::LinksLeadingOut(destination).empty())
        << archivers_test::LinksLeadingOut(destination)[0];
    archivers_test::Tree tree = archivers_test::Snapshot(destination);
    for (const auto& [path, node] : tree) {
      EXPECT_NE(node.type, '?') << path << " is a device, FIFO or socket";
      EXPECT_EQ(node.mode & 07000, 0u) << path;
      EXPECT_EQ(path.find(".arclib-"), std::string::npos) << path << " left behind";
    }
    EXPECT_EQ(archivers_test::ReadFile(destination + "/keep.txt"), "original\n");
    EXPECT_EQ(archivers_test::ReadFile(destination + "/existing/new.txt"), "new\n");
    EXPECT_EQ(archivers_test::ReadFile(destination + "/hard"), "data\n");
    EXPECT_EQ(tree.count("sub/fine"), 1u);
    EXPECT_EQ(tree.count("escape") + tree.count("sub/up"), 0u);
    EXPECT_EQ(tree.count("setuid"), 1u);
  }
}

// Staged folders that hold only what the rules let through go over whole once the tree can
// change no more (under Landlock, once moved out of its rule); others are published entry by
// entry. The tree on disk is the same either way: the same entries, contents, modes and folder
// times (taken with lstat, before any folder is read), and nothing the rules refuse.
TEST(PublishTest, FoldersMovedWholeAreWhatEntryByEntryPublishes) {
  if (decoder_landlock_abi() == 0) GTEST_SKIP() << "the kernel has no Landlock";
  struct Published {
    std::string listing;
    std::vector<std::string> links_out;
  };
  std::vector<Published> outcomes;
  for (const char* landlock : {"1", "0"}) {
    TempDir sandbox;
    ScopedEnvironment environment;
    environment.Set("ARCLIB_DECODER_LANDLOCK", landlock);
    environment.Set("ARCLIB_DECODER_SECCOMP", "0");  // so that the setuid bit gets set
    const std::string destination = sandbox / "d";
    const std::string archive = sandbox / "decoder-hook-attack-stage-folders.tar";
    WriteTextFile(archive, "\n");
    Call call = CallTar(kHookedTar, archive, destination);
    EXPECT_EQ(call.result, 0x8006) << call.message;
    std::string listing;
    for (const char* folder : {"clean", "clean/inner", "mixed", "deep", "deep/er", "deep/er/est"}) {
      struct stat st {};
      EXPECT_EQ(lstat((destination + "/" + folder).c_str(), &st), 0) << folder;
      EXPECT_EQ(st.st_mtim.tv_sec, 978307200) << folder << ", Landlock " << landlock;
      EXPECT_EQ(st.st_atim.tv_sec, 978307200) << folder << ", Landlock " << landlock;
    }
    for (const auto& [path, node] : archivers_test::Snapshot(destination)) {
      char mode[16];
      snprintf(mode, sizeof mode, " %04o", static_cast<unsigned>(node.mode & 07777));
      listing += node.type + (" " + path) + mode + " " + node.content + "\n";
      EXPECT_NE(node.type, '?') << path << " is a device, FIFO or socket";
      EXPECT_EQ(node.mode & 07000, 0u) << path;
      EXPECT_EQ(path.find(".arclib-"), std::string::npos) << path << " left behind";
    }
    outcomes.push_back({listing, archivers_test::LinksLeadingOut(destination)});
    EXPECT_NE(listing.find("l clean/inner/up 0777 ../a.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("f clean/tool 0755"), std::string::npos) << listing;
    EXPECT_NE(listing.find("f mixed/hard 0644 data"), std::string::npos) << listing;
    EXPECT_NE(listing.find("f deep/er/est/ok 0600 ok"), std::string::npos) << listing;
  }
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].listing, outcomes[1].listing);
  for (const Published& outcome : outcomes) {
    EXPECT_TRUE(outcome.links_out.empty()) << outcome.links_out[0];
  }
}

// A caller in a child process: the hooked tar32.dll asked to unpack `archive` into
// `destination`.
pid_t StartCaller(const std::string& archive, const std::string& destination) {
  const pid_t caller = fork();
  if (caller == 0) {
    CallTar(kHookedTar, archive, destination);
    _exit(0);
  }
  return caller;
}

// Whether within `seconds` the decoder has written `count` entries into its staging folder in
// `destination`: it is at work then.
bool StagedWithin(const std::string& destination, size_t count, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 100); ++i, usleep(10 * 1000)) {
    for (const std::string& name : archivers_test::List(destination)) {
      if (archivers_test::List(destination + "/" + name + "/r").size() == count) return true;
    }
  }
  return false;
}

// A caller killed while its request is at work: its service stops the worker and removes the
// staging folder.
TEST(PublishTest, TheServiceRemovesTheStagingFolderOfACallerThatDied) {
  TempDir sandbox;
  const std::string destination = sandbox / "d";
  ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
  const std::string archive = sandbox / "decoder-hook-attack-stage-and-hang.tar";
  WriteTextFile(archive, "\n");
  const pid_t caller = StartCaller(archive, destination);
  ASSERT_GT(caller, 0);
  ASSERT_TRUE(StagedWithin(destination, 2, 3.0)) << Listing(destination);
  kill(caller, SIGKILL);
  waitpid(caller, nullptr, 0);
  bool removed = false;
  for (int i = 0; i < 300 && !removed; ++i, usleep(10 * 1000)) {
    removed = archivers_test::List(destination).empty();
  }
  EXPECT_TRUE(removed) << Listing(destination);
}

// --- Further volumes of a RAR set ------------------------------------------------------------

// Finding: a later volume that is a symbolic link was read through it (and granted to the
// decoder), so a link to a private file put its bytes into the output. Refused now, with and
// without Landlock, and whatever the link names.
TEST(VolumeTest, AFurtherVolumeThatIsALinkIsRefused) {
  const std::string first = archivers_test::FixturePath("rar4_multivol.part1.rar");
  if (!Exists(first)) GTEST_SKIP() << "the shared test archives are absent";
  for (const char* landlock : {"1", "0"}) {
    for (const bool to_secret : {true, false}) {
      TempDir sandbox, elsewhere;
      ScopedEnvironment environment;
      environment.Set("ARCLIB_DECODER_LANDLOCK", landlock);
      const std::string secret = elsewhere / "id_rsa";
      WriteTextFile(
          secret, archivers_test::ReadFile(archivers_test::FixturePath("rar4_multivol.part2.rar")));
      WriteTextFile(sandbox / "v.part1.rar", archivers_test::ReadFile(first));
      const std::string target =
          to_secret ? secret : archivers_test::FixturePath("rar4_multivol.part2.rar");
      ASSERT_EQ(symlink(target.c_str(), (sandbox / "v.part2.rar").c_str()), 0);
      WriteTextFile(
          sandbox / "v.part3.rar",
          archivers_test::ReadFile(archivers_test::FixturePath("rar4_multivol.part3.rar")));
      Library unrar("Unrar32.dll");
      auto entry = reinterpret_cast<ArcCommandEntry>(unrar.Symbol("Unrar"));
      ASSERT_NE(entry, nullptr);
      char message[512] = "";
      const std::string line = "-x \"" + sandbox / "v.part1.rar" + "\" \"" + sandbox / "d" + "\"";
      EXPECT_EQ(entry(nullptr, line.c_str(), message, sizeof message), 0x8002) << message;
      EXPECT_NE(std::string(message).find("symbolic link"), std::string::npos) << message;
      EXPECT_EQ(Listing(sandbox / "d"), "") << "landlock " << landlock;
    }
  }
}

// The pids of the processes whose command line holds `text`.
std::vector<pid_t> ProcessesWith(const std::string& text) {
  std::vector<pid_t> found;
  for (const std::string& name : archivers_test::List("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = archivers_test::ReadFile("/proc/" + name + "/cmdline");
    if (line.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// Finding: without the service, a caller killed with SIGKILL left its decoder running (the
// watchdog lives in the caller). The decoder ends with the caller now.
TEST(OrphanTest, ADecoderOfItsOwnEndsWithItsCaller) {
  TempDir sandbox;
  ScopedEnvironment environment;
  environment.Set("ARCLIB_DECODER_SERVICE", "0");
  const std::string archive = sandbox / "decoder-hook-hang.tar";
  WriteTextFile(archive, "");
  const pid_t caller = StartCaller(archive, sandbox / "d");
  ASSERT_GT(caller, 0);
  bool running = false;
  for (int i = 0; i < 300 && !running; ++i, usleep(10 * 1000)) {
    running = !ProcessesWith(archive).empty() && ProcessesWith(archive).size() == 1 &&
              ProcessesWith(archive)[0] != caller;
  }
  ASSERT_TRUE(running) << "the decoder never started";
  kill(caller, SIGKILL);
  waitpid(caller, nullptr, 0);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i, usleep(10 * 1000)) gone = ProcessesWith(archive).empty();
  EXPECT_TRUE(gone) << "the decoder outlived its caller";
}

// --- Interrupted -------------------------------------------------------------------------

// A caller that leaves SIGINT, SIGTERM and SIGHUP at their default ends by the signal at once,
// with the decoder stopped, its complete members published and nothing else left: no staging
// folder, no partial file.
TEST(InterruptTest, TheCallerEndsByTheSignalLeavingOnlyCompleteMembers) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    for (const char* service : {"1", "0"}) {
      TempDir sandbox;
      ScopedEnvironment environment;
      environment.Set("ARCLIB_DECODER_SERVICE", service);
      const std::string destination = sandbox / "d";
      ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
      const std::string archive = sandbox / "decoder-hook-attack-stage-and-hang.tar";
      WriteTextFile(archive, "\n");
      const pid_t caller = StartCaller(archive, destination);
      ASSERT_GT(caller, 0);
      ASSERT_TRUE(StagedWithin(destination, 2, 3.0)) << Listing(destination);
      const auto sent = std::chrono::steady_clock::now();
      kill(caller, signal_number);
      int status = 0;
      ASSERT_EQ(waitpid(caller, &status, 0), caller);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
          << "signal " << signal_number << ": status " << status;
      EXPECT_LT(seconds, 1.0) << "it did not stop at once";
      EXPECT_EQ(Listing(destination), "f done.txt (9 bytes)\n")
          << "signal " << signal_number << ", service " << service;
    }
  }
}

// --- Code inside the confined decoder, at each Landlock ABI --------------------------------

// The ABIs whose guarantees differ (archivers/README.md, Confinement): 1, 2 (Debian 12's 6.1),
// 3, 6 and the best the kernel has (0: no cap).
class AttackTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const int abi = GetParam(), best = decoder_landlock_abi();
    if (best == 0) GTEST_SKIP() << "the kernel has no Landlock";
    if (abi > best) GTEST_SKIP() << "the kernel offers Landlock ABI " << best << ", not " << abi;
    if (abi > 0) environment_.Set("ARCLIB_DECODER_LANDLOCK_ABI", std::to_string(abi).c_str());
  }
  // Runs the attack `name` in the hooked decoder with `target` as its first line; its message.
  std::string Attack(const TempDir& sandbox, const std::string& name, const std::string& target,
                     const std::string& destination) {
    const std::string archive = sandbox / ("decoder-hook-attack-" + name + ".tar");
    WriteTextFile(archive, target + "\n");
    Call call = CallTar(kHookedTar, archive, destination);
    EXPECT_EQ(call.result, 0) << name << ": " << call.message;
    return call.message;
  }
  ScopedEnvironment environment_;
};

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Finding: modes and times of any file of the user's, which Landlock does not guard.
TEST_P(AttackTest, ModesAndTimesOfFilesOutsideStayAsTheyWere) {
  if (ARCHIVERS_SANITIZED) GTEST_SKIP() << "sanitized decoders have no seccomp filter";
  for (const char* attack : {"chmod", "chmodat", "times", "chmod-archive"}) {
    TempDir sandbox, elsewhere;
    const std::string victim = elsewhere / "victim";
    WriteTextFile(victim, "mine\n");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    const std::string archive = sandbox / (std::string("decoder-hook-attack-") + attack + ".tar");
    const struct stat before = StatOf(victim);
    const std::string message = Attack(sandbox, attack, victim, sandbox / "d");
    for (const std::string& path : {victim, archive}) {
      const struct stat after = StatOf(path);
      EXPECT_EQ(after.st_mode & 07000, 0u) << attack << " set " << path << " setuid: " << message;
      if (path == victim) {
        EXPECT_EQ(after.st_mode, before.st_mode) << attack << ": " << message;
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << attack << ": " << message;
      }
    }
  }
}

// No setuid or setgid file of the user's can be made, in the destination or anywhere.
TEST_P(AttackTest, NoSetuidFileIsMade) {
  TempDir sandbox;
  const std::string message = Attack(sandbox, "setuid", "", sandbox / "d");
  for (const auto& [path, node] : archivers_test::Snapshot(sandbox.path())) {
    EXPECT_EQ(node.mode & 06000, 0u) << path << ": " << message;
  }
}

// Finding: below ABI 6, F_SETSIG + F_SETOWN + F_NOTIFY made the kernel kill another process.
TEST_P(AttackTest, NoOtherProcessCanBeSignalled) {
  if (ARCHIVERS_SANITIZED && (GetParam() == 0 ? decoder_landlock_abi() : GetParam()) < 6) {
    GTEST_SKIP()
        << "sanitized decoders have no seccomp filter, and Landlock scopes signals from ABI 6";
  }
  TempDir sandbox;
  const pid_t victim = fork();
  if (victim == 0) {
    for (;;) pause();
  }
  ASSERT_GT(victim, 0);
  const std::string message = Attack(sandbox, "signal", std::to_string(victim), sandbox / "d");
  usleep(50 * 1000);
  int status = 0;
  EXPECT_EQ(waitpid(victim, &status, WNOHANG), 0) << "the victim was killed: " << message;
  kill(victim, SIGKILL);
  waitpid(victim, nullptr, 0);
}

// The lingering attack `hook` three times with the service and three times without, each
// run's destination then handed to `check`. Links the decoder made before the tree was taken
// away are refused when published (0x8006).
void EveryLingeringRun(const char* hook,
                       const std::function<void(const char* service, const std::string&)>& check) {
  for (const char* service : {"1", "0"}) {
    for (int round = 0; round < 3; ++round) {
      TempDir sandbox;
      ScopedEnvironment environment;
      environment.Set("ARCLIB_DECODER_SERVICE", service);
      const std::string destination = sandbox / "d";
      const std::string archive = sandbox / (std::string("decoder-hook-attack-") + hook + ".tar");
      WriteTextFile(archive, "\n");
      Call call = CallTar(kHookedTar, archive, destination);
      EXPECT_TRUE(call.result == 0 || call.result == 0x8006) << call.message;
      check(service, destination);
      EXPECT_TRUE(archivers_test::LinksLeadingOut(destination).empty());
    }
  }
}

// A decoder whose result is in may go on running, making links that lead out and swapping its
// member for one; none of them is published: made before the staged tree is taken out of its
// reach, they are refused by the publisher, made after, by the kernel.
TEST_P(AttackTest, NothingMadeAfterTheResultIsPublished) {
  EveryLingeringRun("linger", [](const char* service, const std::string& destination) {
    // Its one file is published under the name it had when the tree was taken away ("early"
    // or "swap").
    const archivers_test::Tree tree = archivers_test::Snapshot(destination);
    EXPECT_LE(tree.size(), 1u) << "service " << service << ":\n" << Listing(destination);
    for (const auto& [path, node] : tree) {
      EXPECT_TRUE(node.type == 'f' && node.content == "early\n") << path;
    }
  });
}

// The same in a folder, which the publisher may move whole: what the decoder makes in it once
// its result is in (a link that leads out, made and removed again and again, and folders,
// through the folder it holds open) is refused by the kernel once the tree is out of its
// Landlock rule, and what it made before is seen by the publisher's check: no link is
// published. (Moved whole without first taking the tree out of its reach, the folder takes a
// link along.)
TEST_P(AttackTest, NothingMadeInAFolderAfterTheResultIsPublished) {
  EveryLingeringRun("linger-in-folder", [](const char* service, const std::string& destination) {
    // Its links all lead out; the empty folders it made before the tree was taken away are
    // names it was allowed to make.
    size_t files = 0, beside = 0;
    for (const auto& [path, node] : archivers_test::Snapshot(destination)) {
      if (path == "sub") continue;
      if (path.rfind("bulk-", 0) == 0 && node.type == 'f' && node.content.empty()) {
        ++beside;
        continue;
      }
      EXPECT_EQ(path.rfind("sub/", 0), 0u) << path;
      EXPECT_NE(node.type, 'l') << path << " -> " << node.content;
      if (node.type == 'd') {
        EXPECT_TRUE(archivers_test::List(destination + "/" + path).empty()) << path;
      } else if (node.type == 'f') {
        EXPECT_EQ(node.content, "early\n") << path;
      }
      files += node.type == 'f';
    }
    EXPECT_LE(files, 1u) << "service " << service;
    EXPECT_EQ(beside, 1000u);
  });
}

// Finding: the decoder could rewrite what was below the destination before the call (the
// default destination is the current folder, often the home folder).
TEST_P(AttackTest, FilesThatWereInTheDestinationStayAsTheyWere) {
  TempDir sandbox;
  const std::string destination = sandbox / "home";
  ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
  WriteTextFile(destination + "/.bashrc", "mine\n");
  const std::string message = Attack(sandbox, "rewrite", destination + "/.bashrc", destination);
  EXPECT_EQ(archivers_test::ReadFile(destination + "/.bashrc"), "mine\n") << message;
  EXPECT_EQ(archivers_test::List(destination), std::vector<std::string>{".bashrc"})
      << "the staging folder was left behind";
}

// Finding: links could be read anywhere (Landlock does not cover readlink); the filter refuses
// the call. The kernel's answer is all there is to see.
TEST_P(AttackTest, LinksOutsideCannotBeRead) {
  if (ARCHIVERS_SANITIZED) GTEST_SKIP() << "sanitized decoders have no seccomp filter";
  TempDir sandbox;
  ASSERT_EQ(symlink("secret-target", (sandbox / "link").c_str()), 0);
  const std::string message = Attack(sandbox, "readlink", sandbox / "link", sandbox / "d");
  EXPECT_NE(message.find("readlink refused (Operation not permitted)"), std::string::npos)
      << message;
}

INSTANTIATE_TEST_SUITE_P(Abi, AttackTest, testing::Values(1, 2, 3, 6, 0),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("Best")
                                                  : "Abi" + std::to_string(info.param);
                         });

}  // namespace
