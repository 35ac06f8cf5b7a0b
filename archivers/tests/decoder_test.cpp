// The decoder process, seen from the caller: a decoder that crashes, loops, hangs, allocates
// without end or reaches outside its destination gives an error result, and the caller keeps
// no child and no descriptor. The misbehaviour comes from the hooks of the test build's
// decoder (tests/hooked/), chosen by the archive's file name.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "arclib/archiver_abi.h"
#include "decoder/confine.h"
#include "test_support.h"

namespace {

using archivers_test::Call;
using archivers_test::CallTar;
using archivers_test::Exists;
using archivers_test::OpenDescriptors;
using archivers_test::ReadFile;
using archivers_test::ScopedEnvironment;
using archivers_test::TempDir;
using archivers_test::WriteTextFile;

constexpr int kCannotRead = 0x8002;
constexpr int kWriteFailed = 0x8005;
constexpr int kInternal = 0x8007;

bool HasChildren() { return waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD; }

const std::string kHookedTar = std::string(ARCHIVERS_HOOKED_DIR) + "/tar32.dll";

struct MisbehaviourCase {
  const char* hook;
  const char* setting;  // environment variable set to "1" for the case, or nullptr
  int result;
  const char* message_part;
};

class MisbehaviourTest : public testing::TestWithParam<MisbehaviourCase> {};

// Alike whether the service's worker or a decoder of the caller's own misbehaves.
TEST_P(MisbehaviourTest, EndsInAnErrorResultAndLeavesNothingRunning) {
  const MisbehaviourCase& c = GetParam();
  for (const char* service : {"1", "0"}) {
    TempDir sandbox;
    ScopedEnvironment environment;
    environment.Set("ARCLIB_DECODER_SERVICE", service);
    if (c.setting != nullptr) environment.Set(c.setting, "1");
    const std::string archive = sandbox / (std::string("decoder-hook-") + c.hook + ".tar");
    WriteTextFile(archive, "");
    const size_t descriptors = OpenDescriptors();

    Call call = CallTar(kHookedTar, archive, sandbox / "d");

    SCOPED_TRACE(std::string("service ") + service);
    EXPECT_EQ(call.result, c.result) << call.message;
    EXPECT_NE(call.message.find(c.message_part), std::string::npos) << call.message;
    EXPECT_LT(call.seconds, 20.0);
    EXPECT_FALSE(HasChildren());
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_FALSE(Exists(sandbox / "d")) << "a failed request leaves no empty destination";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MisbehaviourTest,
    // A sanitized decoder reports the fault itself and exits, where another dies of it.
    testing::Values(MisbehaviourCase{"crash", nullptr, kInternal,
                                     ARCHIVERS_SANITIZED ? "ended without a result"
                                                         : "crashed (signal 11)"},
                    MisbehaviourCase{"abort", nullptr, kInternal, "crashed (signal 6)"},
                    MisbehaviourCase{"loop", "ARCLIB_DECODER_CPU_SECONDS", kCannotRead,
                                     "more than 1 s of CPU time"},
                    MisbehaviourCase{"hang", "ARCLIB_DECODER_IDLE_SECONDS", kCannotRead,
                                     "no progress for 1 s"}),
    [](const testing::TestParamInfo<MisbehaviourCase>& info) { return info.param.hook; });

TEST(DecoderLimitTest, UnboundedAllocationIsRefusedAtTheMemoryLimit) {
  if (ARCHIVERS_SANITIZED) GTEST_SKIP() << "sanitized decoders keep no address-space limit";
  TempDir sandbox;
  ScopedEnvironment environment;
  environment.Set("ARCLIB_DECODER_MEMORY_MB", "64");
  const std::string archive = sandbox / "decoder-hook-allocate.tar";
  WriteTextFile(archive, "");
  Call call = CallTar(kHookedTar, archive, sandbox / "d");
  EXPECT_EQ(call.result, kInternal);
  unsigned taken_mb = 0;
  ASSERT_EQ(sscanf(call.message.c_str(), "hook: allocation refused after %u MiB", &taken_mb), 1)
      << call.message;
  EXPECT_LT(taken_mb, 64u);
  EXPECT_GT(taken_mb, 8u) << "the limit, not something else, stopped it";
}

// The hook opens the path the archive holds, from inside the confined decoder.
struct ReachCase {
  const char* hook;
  bool outside;
  bool landlock;
  int result;
};

class ReachTest : public testing::TestWithParam<ReachCase> {};

TEST_P(ReachTest, OnlyTheDestinationIsWithinReach) {
  const ReachCase& c = GetParam();
  if (c.landlock && decoder_landlock_abi() == 0) GTEST_SKIP() << "the kernel has no Landlock";
  TempDir sandbox;
  ScopedEnvironment environment;
  if (!c.landlock) environment.Set("ARCLIB_DECODER_LANDLOCK", "0");
  const std::string destination = sandbox / "d";
  // The destination exists with one file in it already, so it stays whatever the result.
  ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
  WriteTextFile(destination + "/inside", "inside\n");
  WriteTextFile(sandbox / "outside", "outside\n");
  const std::string target = c.outside ? sandbox / "outside" : destination + "/inside";
  const std::string written = (c.outside ? sandbox.path() : destination) + "/written";
  const bool writes = std::string(c.hook) == "write";
  const std::string archive = sandbox / (std::string("decoder-hook-") + c.hook + ".tar");
  WriteTextFile(archive, (writes ? written : target) + "\n");

  Call call = CallTar(kHookedTar, archive, destination);

  EXPECT_EQ(call.result, c.result) << call.message;
  if (c.result != 0) {
    EXPECT_NE(call.message.find("Permission denied"), std::string::npos) << call.message;
  }
  if (writes) {
    EXPECT_EQ(Exists(written), c.result == 0);
  }
  // Nothing outside changed, whatever happened inside.
  EXPECT_EQ(ReadFile(sandbox / "outside"), "outside\n");
}

INSTANTIATE_TEST_SUITE_P(Table, ReachTest,
                         testing::Values(ReachCase{"read", true, true, kWriteFailed},
                                         ReachCase{"write", true, true, kWriteFailed},
                                         // What was in the destination before the call
                                         // is out of reach too: the decoder writes into
                                         // a staging folder of its own.
                                         ReachCase{"read", false, true, kWriteFailed},
                                         ReachCase{"write", false, true, kWriteFailed},
                                         // Forced off, the same decoder reaches outside.
                                         ReachCase{"read", true, false, 0}));

TEST(DecoderCallTest, ExecIsRefusedByLandlockAndBySeccompAlone) {
  struct {
    const char* landlock;
    const char* seccomp;
    const char* reason;
  } cases[] = {{"1", "1", "exec refused: "}, {"0", "1", "exec refused: Operation not permitted"}};
  for (const auto& c : cases) {
    if (ARCHIVERS_SANITIZED && c.landlock[0] == '0') continue;  // no filter there
    TempDir sandbox;
    ScopedEnvironment environment;
    environment.Set("ARCLIB_DECODER_LANDLOCK", c.landlock);
    environment.Set("ARCLIB_DECODER_SECCOMP", c.seccomp);
    const std::string archive = sandbox / "decoder-hook-exec.tar";
    WriteTextFile(archive, "");
    Call call = CallTar(kHookedTar, archive, sandbox / "d");
    EXPECT_EQ(call.result, kInternal);
    EXPECT_NE(call.message.find(c.reason), std::string::npos) << call.message;
  }
}

TEST(DecoderCallTest, TheDecoderInheritsNoDescriptorAndACleanEnvironment) {
  TempDir sandbox;
  ScopedEnvironment environment;
  environment.Set("ARCLIB_TEST_SECRET", "1");
  environment.Set("ARCLIB_DISK_RESERVE", "1M");
  environment.Set("ARCLIB_THREADS", "3");
  environment.Set("TZ", "UTC0");
  const std::string archive = sandbox / "decoder-hook-inventory.tar";
  WriteTextFile(archive, "");
  // A descriptor the caller leaks into every child it starts.
  const int leaked = open(archive.c_str(), O_RDONLY);
  ASSERT_GE(leaked, 0);
  Call call = CallTar(kHookedTar, archive, sandbox / "d");
  close(leaked);
  EXPECT_EQ(call.result, 0) << call.message;
  // Only the standard descriptors, the result pipe and the destination; of the environment only the
  // disk reserve, the thread count, the time zone and the sanitizers' settings.
  std::vector<std::string> parts;
  for (size_t start = 0; start <= call.message.size();) {
    size_t end = call.message.find("; ", start);
    if (end == std::string::npos) end = call.message.size();
    parts.push_back(call.message.substr(start, end - start));
    start = end + 2;
  }
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts[0], "descriptors 0 1 2 3 4");
  std::vector<std::string> others;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].find("SAN_OPTIONS=") == std::string::npos) others.push_back(parts[i]);
  }
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others,
            (std::vector<std::string>{"ARCLIB_DISK_RESERVE=1M", "ARCLIB_THREADS=3", "TZ=UTC0"}))
      << call.message;
}

// CAB times are local times: the decoder takes the caller's time zone, from TZ and its
// file, though it can read no zone file once confined.
TEST(DecoderCallTest, LocalTimesFollowTheCallersTimeZone) {
  if (!Exists("/usr/share/zoneinfo/Asia/Tokyo")) GTEST_SKIP() << "no time-zone data";
  auto modified = [](const char* zone) {
    TempDir sandbox;
    ScopedEnvironment environment;
    environment.Set("TZ", zone);
    void* handle =
        dlopen((std::string(ARCHIVERS_LIBRARY_DIR) + "/cab32.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto cab = reinterpret_cast<ArcCommandEntry>(dlsym(handle, "Cab"));
    const std::string line =
        "-x \"" + archivers_test::FixturePath("cab_mszip.cab") + "\" \"" + sandbox / "d" + "\"";
    EXPECT_EQ(cab(nullptr, line.c_str(), nullptr, 0), 0);
    dlclose(handle);
    struct stat st {};
    EXPECT_EQ(lstat((sandbox / "d/zero").c_str(), &st), 0);
    return static_cast<long long>(st.st_mtime);
  };
  EXPECT_EQ(modified("UTC") - modified(":Asia/Tokyo"), 9 * 3600);
}

// A caller that ignores SIGCHLD has its children reaped by the kernel: the result that came
// through the pipe still counts, and a decoder that gave none is still an error.
TEST(DecoderCallTest, ACallerIgnoringSigchldStillGetsResults) {
  TempDir sandbox;
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
  Call extracted = CallTar(std::string(ARCHIVERS_LIBRARY_DIR) + "/tar32.dll",
                           archivers_test::FixturePath("targz_folders.tgz"), sandbox / "d");
  WriteTextFile(sandbox / "decoder-hook-crash.tar", "");
  Call crashed = CallTar(kHookedTar, sandbox / "decoder-hook-crash.tar", sandbox / "e");
  sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(extracted.result, 0) << extracted.message;
  EXPECT_FALSE(archivers_test::Snapshot(sandbox / "d").empty());
  EXPECT_EQ(crashed.result, kInternal) << crashed.message;
}

// The decoder is started with every signal blocked, so that no handler of the caller's runs in
// the child that shares the caller's memory, and sets its own mask. The caller's handlers are
// the default again after exec; of the signals it ignores, those the decoder depends on are the
// default again, and the others stay ignored (in a decoder of the caller's own: the service's
// workers have the service's). Each through a decoder of the caller's own, then the service.
TEST(DecoderCallTest, TheDecoderStartsWithSignalsOfItsOwn) {
  TempDir sandbox;
  const std::string archive = sandbox / "decoder-hook-signals.tar";
  WriteTextFile(archive, "");
  const int ignored[] = {SIGCHLD, SIGPIPE, SIGXCPU, SIGUSR2};
  struct sigaction ignore {
  }, handle{}, previous[5]{};
  ignore.sa_handler = SIG_IGN;
  handle.sa_handler = [](int) {};
  for (size_t i = 0; i < 4; ++i) ASSERT_EQ(sigaction(ignored[i], &ignore, &previous[i]), 0);
  ASSERT_EQ(sigaction(SIGUSR1, &handle, &previous[4]), 0);
  sigset_t usr1, kept;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &kept);
  std::vector<std::string> messages;
  for (const char* service : {"0", "1"}) {
    ScopedEnvironment environment;
    environment.Set("ARCLIB_DECODER_SERVICE", service);
    for (int request = 0; request < 2; ++request) {
      Call call = CallTar(kHookedTar, archive, sandbox / ("d" + std::to_string(messages.size())));
      EXPECT_EQ(call.result, 0) << call.message;
      messages.push_back(call.message);
    }
  }
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  for (size_t i = 0; i < 4; ++i) sigaction(ignored[i], &previous[i], nullptr);
  sigaction(SIGUSR1, &previous[4], nullptr);
  for (size_t i = 0; i < messages.size(); ++i) {
    // "blocked N...; N..." (the second list: actions not the default, a sanitizer's handlers too).
    const std::string& message = messages[i];
    const size_t semicolon = message.find(';');
    ASSERT_NE(semicolon, std::string::npos) << message;
    EXPECT_EQ(message.substr(0, semicolon), "blocked") << message;
    std::vector<int> changed;
    for (size_t at = semicolon + 1; at < message.size(); at = message.find(' ', at + 1)) {
      changed.push_back(std::atoi(message.c_str() + at));
    }
    auto has = [&](int number) {
      return std::find(changed.begin(), changed.end(), number) != changed.end();
    };
    for (int number : {SIGCHLD, SIGPIPE, SIGXCPU, SIGUSR1}) EXPECT_FALSE(has(number)) << message;
    if (i < 2) {
      EXPECT_TRUE(has(SIGUSR2)) << message;
    }
  }
}

TEST(DecoderCallTest, ALibraryWithoutItsDecoderFailsCleanly) {
  TempDir sandbox;
  const std::string copy = sandbox / "tar32.dll";
  WriteTextFile(copy, ReadFile(std::string(ARCHIVERS_LIBRARY_DIR) + "/tar32.dll"));
  WriteTextFile(sandbox / "a.tar", "");
  const size_t descriptors = OpenDescriptors();
  Call call = CallTar(copy, sandbox / "a.tar", sandbox / "d");
  EXPECT_EQ(call.result, kInternal);
  EXPECT_NE(call.message.find("the decoder " + sandbox.path() + "/arclib-decoder is missing"),
            std::string::npos)
      << call.message;
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_FALSE(Exists(sandbox / "d"));
}

// The filter's search tree, checked by the kernel's answers: each call is made where it can do
// nothing (a descriptor of -1, no address), so that an allowed one fails with anything but
// EPERM, and a refused one with EPERM.
struct FilterCase {
  const char* name;
  long (*call)();
  bool allowed;
  bool setup_only;  // allowed only in a spare's filter, which adds the setup calls
};

const FilterCase kFilterCases[] = {
    {"read", [] { return syscall(SYS_read, -1, nullptr, 0); }, true, false},
    {"write", [] { return syscall(SYS_write, -1, nullptr, 0); }, true, false},
    {"pread64", [] { return syscall(SYS_pread64, -1, nullptr, 0, 0); }, true, false},
    {"lseek", [] { return syscall(SYS_lseek, -1, 0, SEEK_SET); }, true, false},
    {"fstat", [] { return syscall(SYS_fstat, -1, nullptr); }, true, false},
    {"fcntl F_GETFD", [] { return syscall(SYS_fcntl, -1, F_GETFD); }, true, false},
    {"fcntl F_SETFL", [] { return syscall(SYS_fcntl, -1, F_SETFL, 0); }, true, false},
    {"fcntl F_DUPFD_CLOEXEC", [] { return syscall(SYS_fcntl, -1, F_DUPFD_CLOEXEC, 0); }, true,
     false},
    {"fcntl F_SETOWN", [] { return syscall(SYS_fcntl, -1, F_SETOWN, 1); }, false, false},
    {"fcntl F_SETSIG", [] { return syscall(SYS_fcntl, -1, F_SETSIG, SIGKILL); }, false, false},
    {"fcntl F_NOTIFY", [] { return syscall(SYS_fcntl, -1, F_NOTIFY, DN_MODIFY); }, false, false},
    {"fcntl F_SETLEASE", [] { return syscall(SYS_fcntl, -1, F_SETLEASE, F_RDLCK); }, false, false},
    {"fcntl F_SETLK", [] { return syscall(SYS_fcntl, -1, F_SETLK, nullptr); }, false, false},
    {"openat", [] { return syscall(SYS_openat, -1, nullptr, O_CREAT | O_WRONLY, 0644); }, true,
     false},
    {"openat setuid", [] { return syscall(SYS_openat, -1, nullptr, O_CREAT, 04755); }, false,
     false},
    {"open setgid", [] { return syscall(SYS_open, nullptr, O_CREAT, 02755); }, false, false},
    {"mkdirat sticky", [] { return syscall(SYS_mkdirat, -1, nullptr, 01777); }, false, false},
    {"dup3", [] { return syscall(SYS_dup3, -1, -1, 0); }, true, false},
    {"getdents64", [] { return syscall(SYS_getdents64, -1, nullptr, 0); }, true, false},
    {"mkdirat", [] { return syscall(SYS_mkdirat, -1, nullptr, 0); }, true, false},
    {"unlinkat", [] { return syscall(SYS_unlinkat, -1, nullptr, 0); }, true, false},
    {"renameat2", [] { return syscall(SYS_renameat2, -1, nullptr, -1, nullptr, 0); }, true, false},
    {"linkat", [] { return syscall(SYS_linkat, -1, nullptr, -1, nullptr, 0); }, true, false},
    {"symlinkat", [] { return syscall(SYS_symlinkat, nullptr, -1, nullptr); }, true, false},
    {"utimensat on a descriptor", [] { return syscall(SYS_utimensat, -1, nullptr, nullptr, 0); },
     true, false},
    {"utimensat on a path", [] { return syscall(SYS_utimensat, -1, "/x", nullptr, 0); }, false,
     false},
    {"fchmod", [] { return syscall(SYS_fchmod, -1, 0); }, false, false},
    {"fchmodat", [] { return syscall(SYS_fchmodat, -1, nullptr, 0); }, false, false},
    {"chmod", [] { return syscall(SYS_chmod, nullptr, 0); }, false, false},
    {"readlinkat", [] { return syscall(SYS_readlinkat, -1, nullptr, nullptr, 0); }, false, false},
    {"faccessat", [] { return syscall(SYS_faccessat, -1, nullptr, 0); }, false, false},
    {"ftruncate", [] { return syscall(SYS_ftruncate, -1, 0); }, true, false},
    {"fallocate", [] { return syscall(SYS_fallocate, -1, 0, 0, 0); }, true, false},
    {"fsync", [] { return syscall(SYS_fsync, -1); }, true, false},
    {"fstatfs", [] { return syscall(SYS_fstatfs, -1, nullptr); }, true, false},
    {"madvise", [] { return syscall(SYS_madvise, nullptr, 0, MADV_NORMAL); }, true, false},
    {"getrandom", [] { return syscall(SYS_getrandom, nullptr, 0, 0); }, true, false},
    {"sched_getaffinity", [] { return syscall(SYS_sched_getaffinity, 0, 0, nullptr); }, true,
     false},
    {"socket", [] { return syscall(SYS_socket, AF_UNIX, SOCK_STREAM, 0); }, false, false},
    {"connect", [] { return syscall(SYS_connect, -1, nullptr, 0); }, false, false},
    {"execve", [] { return syscall(SYS_execve, nullptr, nullptr, nullptr); }, false, false},
    {"ptrace", [] { return syscall(SYS_ptrace, PTRACE_PEEKDATA, 1, nullptr, nullptr); }, false,
     false},
    {"kill", [] { return syscall(SYS_kill, 1, 0); }, false, false},
    {"mount", [] { return syscall(SYS_mount, nullptr, nullptr, nullptr, 0, nullptr); }, false,
     false},
    {"chdir", [] { return syscall(SYS_chdir, nullptr); }, false, false},
    {"setrlimit", [] { return syscall(SYS_setrlimit, RLIMIT_CORE, nullptr); }, false, false},
    {"accept4", [] { return syscall(SYS_accept4, -1, nullptr, nullptr, 0); }, true, true},
    {"recvmsg", [] { return syscall(SYS_recvmsg, -1, nullptr, 0); }, true, true},
    {"sendmsg", [] { return syscall(SYS_sendmsg, -1, nullptr, 0); }, true, true},
    {"fchdir", [] { return syscall(SYS_fchdir, -1); }, true, true},
    {"landlock_add_rule",
     [] { return syscall(SYS_landlock_add_rule, -1, LANDLOCK_RULE_PATH_BENEATH, nullptr, 0); },
     true, true},
    {"prlimit64 on itself", [] { return syscall(SYS_prlimit64, 0, RLIMIT_CORE, nullptr, nullptr); },
     true, true},
    {"prlimit64 on another",
     [] { return syscall(SYS_prlimit64, 1, RLIMIT_CORE, nullptr, nullptr); }, false, false},
    {"prctl get no_new_privs", [] { return syscall(SYS_prctl, PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0); },
     false, false},
    {"prctl set no_new_privs", [] { return syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0); },
     true, true},
    {"prctl dumpable", [] { return syscall(SYS_prctl, PR_SET_DUMPABLE, 1, 0, 0, 0); }, false,
     false},
};

TEST(DecoderFilterTest, EachCallIsAllowedOrRefusedAsListed) {
  if (ARCHIVERS_SANITIZED) GTEST_SKIP() << "the sanitizers' runtime makes calls of its own";
  // In a child each time: the test process itself stays unfiltered.
  for (int setup : {0, 1}) {
    int answers[2];
    ASSERT_EQ(pipe(answers), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(answers[0]);
      if (decoder_seccomp(setup) != 0) _exit(2);
      for (const FilterCase& c : kFilterCases) {
        errno = 0;
        const long result = c.call();
        const char refused = result < 0 && errno == EPERM ? 'r' : 'a';
        if (write(answers[1], &refused, 1) != 1) _exit(3);
      }
      _exit(0);
    }
    close(answers[1]);
    std::string got;
    char answer;
    while (read(answers[0], &answer, 1) == 1) got += answer;
    close(answers[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(got.size(), sizeof kFilterCases / sizeof kFilterCases[0]);
    for (size_t i = 0; i < got.size(); ++i) {
      const FilterCase& c = kFilterCases[i];
      const bool allowed = c.allowed && (setup || !c.setup_only);
      EXPECT_EQ(got[i], allowed ? 'a' : 'r') << c.name << (setup ? ", spare's filter" : "");
    }
  }
}

// Every combination of the switches extracts a real archive alike.
TEST(DecoderSwitchTest, ConfinementChangesNoResult) {
  const std::string archive = archivers_test::FixturePath("targz_folders.tgz");
  archivers_test::Tree reference;
  for (const char* landlock : {"1", "0"}) {
    for (const char* seccomp : {"1", "0"}) {
      TempDir sandbox;
      ScopedEnvironment environment;
      environment.Set("ARCLIB_DECODER_LANDLOCK", landlock);
      environment.Set("ARCLIB_DECODER_SECCOMP", seccomp);
      Call call =
          CallTar(std::string(ARCHIVERS_LIBRARY_DIR) + "/tar32.dll", archive, sandbox / "d");
      EXPECT_EQ(call.result, 0) << call.message;
      archivers_test::Tree tree = archivers_test::Snapshot(sandbox / "d");
      EXPECT_FALSE(tree.empty());
      if (reference.empty()) reference = tree;
      EXPECT_EQ(tree, reference) << "landlock " << landlock << ", seccomp " << seccomp;
    }
  }
}

}  // namespace
