// The decoder service, seen from the caller: one per process, serving that process alone and
// gone with it; requests from many threads at once; the caller's folder and umask; a service
// killed in the middle of a request; a worker that asks the service for a request of its own.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decoder/confine.h"
#include "decoder/protocol.h"
#include "test_support.h"

namespace {

using archivers_test::Call;
using archivers_test::CallTar;
using archivers_test::Container;
using archivers_test::Exists;
using archivers_test::Member;
using archivers_test::ScopedEnvironment;
using archivers_test::TempDir;
using archivers_test::WriteTextFile;

const std::string kLibraries = ARCHIVERS_LIBRARY_DIR;
const std::string kHooked = ARCHIVERS_HOOKED_DIR;

// The name of the service the decoder in `folder` runs for `caller`, found the way any process
// of the user can find it, among the bound abstract sockets (it ends in the caller's random
// token); the part before the token when there is none.
std::string ServiceName(const std::string& folder, pid_t caller) {
  char prefix[DECODER_SERVICE_NAME_SIZE];
  decoder_service_name((folder + "/" DECODER_PROGRAM).c_str(), caller, geteuid(), "", prefix,
                       sizeof prefix);
  const std::string sockets = archivers_test::ReadFile("/proc/net/unix");
  const size_t at = sockets.find(std::string(" @") + prefix);
  if (at == std::string::npos) return prefix;
  const size_t end = sockets.find_first_of(" \n", at + 2);
  return sockets.substr(at + 2, end - at - 2);
}

int ConnectTo(const std::string& name) { return decoder_service_connect(name.c_str()); }

// The parent of process `pid`; -1 when it cannot be told.
pid_t ParentOf(pid_t pid) {
  const std::string stat = archivers_test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t fields = stat.rfind(") ");
  return fields == std::string::npos ? -1 : std::atoi(stat.c_str() + fields + 4);
}

// The pid of the service listening at `name`; -1 when none is. The launcher listens first, and
// the service, its child, takes the name over when it has started: until then the peer is the
// launcher, a child of this process's (or none, once it has ended), and the question is asked
// again.
pid_t ServicePid(const std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt, usleep(10 * 1000)) {
    const int fd = ConnectTo(name);
    if (fd < 0) return -1;
    ucred peer{};
    socklen_t size = sizeof peer;
    getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size);
    close(fd);
    if (peer.pid > 0 && ParentOf(peer.pid) != getpid()) return peer.pid;
  }
  return -1;
}

// Waits up to `seconds` for nothing to listen at `name`.
bool GoneWithin(const std::string& name, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (ServicePid(name) < 0) return true;
    usleep(20 * 1000);
  }
  return false;
}

// Waits up to `seconds` for process `pid` to end (to be gone, or a zombie its new parent has
// yet to reap).
bool EndsWithin(pid_t pid, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream file(stat);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t state = text.rfind(") ");
    if (text.empty() || (state != std::string::npos && text[state + 2] == 'Z')) return true;
    usleep(20 * 1000);
  }
  return false;
}

// A request sent to the service at `name` as a front-end sends it; the service's answer.
std::string AskService(const std::string& name, const std::string& archive,
                       const std::string& destination) {
  const int control = ConnectTo(name);
  if (control < 0) return "cannot connect";
  std::string text;
  for (const std::string& part :
       {std::string("extract"), std::string("tar"), archive, destination, std::string("0"),
        std::string("0"), std::string("0"), std::string("ls"), std::string("22")}) {
    text += part;
    text += '\0';
  }
  int result[2];
  if (pipe(result) != 0) return "no pipe";
  const int fds[2] = {result[1], open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
  char reply[64] = "";
  if (decoder_send_message(control, text.data(), text.size(), fds, 2) != 0 ||
      read(control, reply, sizeof reply - 1) < 0) {
    // A stranger is refused at once, unheard: the connection is reset.
    snprintf(reply, sizeof reply, "%s",
             errno == ECONNRESET || errno == EPIPE ? "refused" : strerror(errno));
  }
  for (int fd : {control, result[0], result[1], fds[1]}) close(fd);
  return reply;
}

std::string SmallTar(const TempDir& sandbox) {
  const std::string path = sandbox / "small.tgz";
  archivers_test::WriteArchive(path, Container::kTarGz,
                               {{Member::kDir, "docs", "", 0755},
                                {Member::kFile, "docs/a.txt", "alpha\n", 0644},
                                {Member::kFile, "run.sh", "#!/bin/sh\n", 0755}});
  return path;
}

TEST(DecoderServiceTest, OneServiceServesEveryRequestOfItsProcessAndThenEnds) {
  TempDir sandbox;
  const std::string archive = SmallTar(sandbox);
  pid_t service = -1;
  std::string name;
  for (int i = 0; i < 3; ++i) {
    Call call = CallTar(kLibraries + "/tar32.dll", archive, sandbox / std::to_string(i));
    EXPECT_EQ(call.result, 0) << call.message;
    EXPECT_EQ(archivers_test::ReadFile(sandbox / (std::to_string(i) + "/docs/a.txt")), "alpha\n");
    name = ServiceName(kLibraries, getpid());
    const pid_t now = ServicePid(name);
    EXPECT_GT(now, 0);
    if (i > 0) {
      EXPECT_EQ(now, service) << "a second service was started";
    }
    service = now;
  }
  EXPECT_EQ(waitpid(service, nullptr, WNOHANG), -1) << "the service is no child to be reaped";
  EXPECT_TRUE(GoneWithin(name, 4.0)) << "the service stays on with nothing to do";
}

TEST(DecoderServiceTest, ItEndsWithItsCaller) {
  TempDir sandbox;
  const std::string archive = SmallTar(sandbox);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    Call call = CallTar(kLibraries + "/tar32.dll", archive, sandbox / "d");
    const pid_t service = ServicePid(ServiceName(kLibraries, getpid()));
    const int words[2] = {call.result, static_cast<int>(service)};
    _exit(write(report[1], words, sizeof words) == sizeof words ? 0 : 1);
  }
  close(report[1]);
  int words[2] = {-1, -1};
  ASSERT_EQ(read(report[0], words, sizeof words), static_cast<ssize_t>(sizeof words));
  close(report[0]);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(words[0], 0);
  EXPECT_GT(words[1], 0) << "the child's request went to no service";
  // Well within the two seconds a service waits for its caller's next request.
  EXPECT_TRUE(GoneWithin(ServiceName(kLibraries, child), 1.0));
  EXPECT_TRUE(EndsWithin(words[1], 1.0)) << "the service's process is still there";
}

TEST(DecoderServiceTest, ItServesItsCallerAlone) {
  TempDir sandbox;
  const std::string archive = SmallTar(sandbox);
  ASSERT_EQ(CallTar(kLibraries + "/tar32.dll", archive, sandbox / "mine").result, 0);
  const std::string name = ServiceName(kLibraries, getpid());
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    const std::string answer = AskService(name, archive, sandbox / "stolen");
    _exit(write(report[1], answer.data(), answer.size()) >= 0 ? 0 : 1);
  }
  close(report[1]);
  char answer[64] = "";
  EXPECT_GE(read(report[0], answer, sizeof answer - 1), 0);
  close(report[0]);
  waitpid(child, nullptr, 0);
  EXPECT_STREQ(answer, "refused");
  EXPECT_FALSE(Exists(sandbox / "stolen"));
  // Its own process is served, the same way.
  EXPECT_EQ(std::string(AskService(name, archive, sandbox / "own")).rfind("started ", 0), 0u);
}

// Finding: another process of the same user bound the service's name first, got the result
// pipe and the folder, and made the caller report success with nothing extracted. The name is
// made from a secret of the caller's process; a process that takes it once the service has
// ended (the names of bound sockets can be listed) and answers as the service did cannot give
// the proof the service's answers carry: what it says is not used, and the request is done.
TEST(DecoderServiceTest, NoOtherProcessCanPoseAsTheService) {
  TempDir sandbox;
  const std::string archive = SmallTar(sandbox);
  ASSERT_EQ(CallTar(kLibraries + "/tar32.dll", archive, sandbox / "first").result, 0);
  const std::string name = ServiceName(kLibraries, getpid());
  ASSERT_TRUE(GoneWithin(name, 4.0));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t impostor = fork();
  if (impostor == 0) {
    sockaddr_un address{};
    const socklen_t size = decoder_service_address(name.c_str(), &address);
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 8) != 0 || write(ready[1], "r", 1) != 1) {
      _exit(1);
    }
    for (;;) {
      const int control = accept(listener, nullptr, nullptr);
      char text[DECODER_REQUEST_SIZE];
      int fds[5];
      if (decoder_receive_message(control, text, sizeof text, fds, 5) <= 0 || fds[0] < 0) continue;
      // As the service would: a success through the result pipe, and a worker of its own.
      (void)!write(fds[0], "0 ", 2);
      close(fds[0]);
      const std::string started = "started " + std::to_string(getpid()) + " 0123456789abcdef";
      decoder_send_message(control, started.data(), started.size(), &fds[1], 1);
      close(control);
    }
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the impostor could not bind the old name";
  close(ready[0]);
  Call call = CallTar(kLibraries + "/tar32.dll", archive, sandbox / "second");
  kill(impostor, SIGKILL);
  waitpid(impostor, nullptr, 0);
  EXPECT_EQ(call.result, 0) << call.message;
  EXPECT_EQ(archivers_test::ReadFile(sandbox / "second/docs/a.txt"), "alpha\n")
      << "the impostor's answer was taken";
}

// A worker that gets code running asks the service for a request with a destination of its
// choosing: the kernel refuses it the socket or the connection, or the service refuses it.
TEST(DecoderServiceTest, AWorkerCannotHaveTheServiceWorkForIt) {
  for (const char* landlock : {"1", "0"}) {
    for (const char* seccomp : {"1", "0"}) {
      TempDir sandbox;
      ScopedEnvironment environment;
      environment.Set("ARCLIB_DECODER_LANDLOCK", landlock);
      environment.Set("ARCLIB_DECODER_SECCOMP", seccomp);
      const std::string hook = sandbox / "decoder-hook-service.tar";
      WriteTextFile(hook, ServiceName(kHooked, getpid()) + "\n" + SmallTar(sandbox) + "\n" +
                              (sandbox / "stolen") + "\n");
      Call call = CallTar(kHooked + "/tar32.dll", hook, sandbox / "d");
      // The hook says "connect refused", "request refused" (reset) or "answered "refused"".
      const bool refused = call.message.find("refused") != std::string::npos;
      EXPECT_TRUE(refused) << "landlock " << landlock << ", seccomp " << seccomp << ": "
                           << call.message;
      usleep(200 * 1000);  // time for a worker the service might have started
      EXPECT_FALSE(Exists(sandbox / "stolen"))
          << "landlock " << landlock << ", seccomp " << seccomp;
    }
  }
}

// The first request runs in the launcher, whose child the service is until the launcher ends:
// confined, it can neither signal nor trace the service (nor take its descriptors), with Landlock
// and without. Run in a child process of its own, whose first request that is.
TEST(DecoderServiceTest, TheFirstRequestCannotStopOrTraceTheService) {
  for (const char* landlock : {"1", "0"}) {
    // Sanitized decoders have no seccomp filter, and Landlock scopes signals from ABI 6.
    if (ARCHIVERS_SANITIZED && (landlock[0] == '0' || decoder_landlock_abi() < 6)) continue;
    TempDir sandbox;
    ScopedEnvironment environment;
    environment.Set("ARCLIB_DECODER_LANDLOCK", landlock);
    const std::string archive = sandbox / "decoder-hook-attack-service.tar";
    WriteTextFile(archive, "-\n");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
      Call call{-1, "", 0};
      std::thread request([&] { call = CallTar(kHooked + "/tar32.dll", archive, sandbox / "d"); });
      pid_t service = -1;
      for (int i = 0; i < 500 && service < 0; ++i, usleep(10 * 1000)) {
        service = ServicePid(ServiceName(kHooked, getpid()));
      }
      std::ofstream(archive, std::ios::app) << service << "\n";
      request.join();
      usleep(100 * 1000);
      const std::string stat =
          archivers_test::ReadFile("/proc/" + std::to_string(service) + "/stat");
      const std::string status =
          archivers_test::ReadFile("/proc/" + std::to_string(service) + "/status");
      const size_t state = stat.rfind(") ");
      const bool untouched = service > 0 && state != std::string::npos && stat[state + 2] != 'T' &&
                             status.find("\nTracerPid:\t0\n") != std::string::npos;
      if (service > 0) kill(service, SIGKILL);
      const std::string text = std::string(untouched ? "1" : "0") + call.message;
      _exit(write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0
                                                                                            : 1);
    }
    close(report[1]);
    char text[512] = "";
    const ssize_t got = read(report[0], text, sizeof text - 1);
    close(report[0]);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    ASSERT_GT(got, 0);
    EXPECT_EQ(text[0], '1') << "landlock " << landlock << ": the service was stopped or traced";
    EXPECT_NE(std::string(text + 1).find("hook: service"), std::string::npos)
        << "landlock " << landlock << ": " << text + 1;
    EXPECT_NE(std::string(text + 1).find("not permitted"), std::string::npos)
        << "landlock " << landlock << ": " << text + 1;
  }
}

// The small tar unpacked into "d" by relative paths under the umask `mask`, through the service
// and by a decoder of the caller's own, each in a sandbox of its own that `prepare` readies
// first; the two trees and their modes must be equal. The modes, or nothing when `prepare` said
// no.
std::optional<std::vector<mode_t>> UnpackedBothWays(
    mode_t mask, const std::function<bool(const TempDir&)>& prepare) {
  archivers_test::Tree trees[2];
  std::vector<mode_t> modes[2];
  const char* settings[2] = {"1", "0"};
  char kept[4096];
  if (getcwd(kept, sizeof kept) == nullptr) return std::nullopt;
  const mode_t umask_kept = umask(mask);
  bool ready = true;
  for (int i = 0; i < 2 && ready; ++i) {
    TempDir sandbox;
    ScopedEnvironment environment;
    environment.Set("ARCLIB_DECODER_SERVICE", settings[i]);
    SmallTar(sandbox);
    ready = prepare(sandbox) && chdir(sandbox.path().c_str()) == 0;
    if (!ready) break;
    Call call = CallTar(kLibraries + "/tar32.dll", "small.tgz", "d");
    EXPECT_EQ(call.result, 0) << call.message;
    trees[i] = archivers_test::Snapshot(sandbox / "d");
    for (const auto& [path, node] : trees[i]) modes[i].push_back(node.mode & 07777);
    EXPECT_EQ(chdir(kept), 0);
  }
  umask(umask_kept);
  if (!ready) return std::nullopt;
  EXPECT_FALSE(trees[0].empty());
  EXPECT_EQ(trees[0], trees[1]);
  EXPECT_EQ(modes[0], modes[1]);
  return modes[0];
}

// The service works in the caller's folder, with its umask, as a decoder of its own would.
TEST(DecoderServiceTest, RelativePathsAndTheUmaskAreTheCallers) {
  const auto modes = UnpackedBothWays(027, [](const TempDir&) { return true; });
  ASSERT_TRUE(modes.has_value());
  for (mode_t mode : *modes) EXPECT_EQ(mode & 027, 0u) << std::oct << mode;
}

// Under a default ACL the kernel applies no umask to what is made in a folder: the service's
// workers, which take the umask from how the staging folder was made, make the tree as a decoder
// of the caller's own does, the ACL's rights in place of the umask's.
TEST(DecoderServiceTest, UnderADefaultAclTheModesAreADecoderOfTheCallersOwn) {
  // The extended attribute of a default ACL of the three base entries: rwx for the owner and the
  // group, r-x for others (version 2, then tag, rights and id, little-endian).
  static const unsigned char kAcl[] = {2,    0,    0,    0, 0x01, 0,    7,    0,    0xff, 0xff,
                                       0xff, 0xff, 0x04, 0, 7,    0,    0xff, 0xff, 0xff, 0xff,
                                       0x20, 0,    5,    0, 0xff, 0xff, 0xff, 0xff};
  const auto modes = UnpackedBothWays(077, [](const TempDir& sandbox) {
    return mkdir((sandbox / "d").c_str(), 0755) == 0 &&
           setxattr((sandbox / "d").c_str(), "system.posix_acl_default", kAcl, sizeof kAcl, 0) == 0;
  });
  if (!modes.has_value()) GTEST_SKIP() << "no default ACLs here";
  // The ACL's, not the umask's: others may read.
  for (mode_t mode : *modes) EXPECT_EQ(mode & 004, 004u) << std::oct << mode;
}

TEST(DecoderServiceTest, ThreadsMakeRequestsAtOnce) {
  for (const char* service : {"1", "0"}) {
    TempDir sandbox;
    ScopedEnvironment environment;
    environment.Set("ARCLIB_DECODER_SERVICE", service);
    const std::string archive = SmallTar(sandbox);
    constexpr int kThreads = 8, kEach = 8;
    std::vector<Call> results(kThreads * kEach, Call{-1, "", 0});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const int n = t * kEach + i;
          results[n] = CallTar(kLibraries + "/tar32.dll", archive, sandbox / std::to_string(n));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    const archivers_test::Tree reference = archivers_test::Snapshot(sandbox / "0");
    EXPECT_EQ(reference.size(), 3u) << "service " << service;
    for (int n = 0; n < kThreads * kEach; ++n) {
      EXPECT_EQ(results[n].result, 0) << n << ", service " << service << ": " << results[n].message;
      EXPECT_EQ(archivers_test::Snapshot(sandbox / std::to_string(n)), reference) << n;
    }
  }
}

// The worker outlives its service: the caller still stops it and answers, and the next
// request gets a new service.
TEST(DecoderServiceTest, AServiceKilledInTheMiddleOfARequest) {
  TempDir sandbox;
  ScopedEnvironment environment;
  environment.Set("ARCLIB_DECODER_IDLE_SECONDS", "1");
  const std::string hang = sandbox / "decoder-hook-hang.tar";
  WriteTextFile(hang, "");
  const size_t descriptors = archivers_test::OpenDescriptors();
  Call hung{-1, "", 0};
  std::thread request([&] { hung = CallTar(kHooked + "/tar32.dll", hang, sandbox / "d"); });
  pid_t service = -1;
  for (int i = 0; i < 200 && service < 0; ++i, usleep(10 * 1000)) {
    service = ServicePid(ServiceName(kHooked, getpid()));
  }
  ASSERT_GT(service, 0);
  usleep(100 * 1000);  // the request is with its worker by now
  kill(service, SIGKILL);
  request.join();
  EXPECT_EQ(hung.result, 0x8002) << hung.message;
  EXPECT_NE(hung.message.find("no progress for 1 s"), std::string::npos) << hung.message;
  EXPECT_LT(hung.seconds, 20.0);
  Call next = CallTar(kHooked + "/tar32.dll", SmallTar(sandbox), sandbox / "e");
  EXPECT_EQ(next.result, 0) << next.message;
  const pid_t again = ServicePid(ServiceName(kHooked, getpid()));
  EXPECT_GT(again, 0);
  EXPECT_NE(again, service);
  EXPECT_EQ(archivers_test::OpenDescriptors(), descriptors);
}

// The first request of a process comes with the service's start, on the launcher's socket. A
// caller that ends as soon as it has started the launcher, before the service can have read
// the request, still gets its staging folder removed: the service reads the request all the
// same, stops the worker it started for it (here one that stages files and hangs) and removes
// what it staged.
TEST(DecoderServiceTest, TheFirstRequestOfACallerThatEndedAtOnceLeavesNothing) {
  TempDir sandbox;
  const std::string destination = sandbox / "d";
  ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
  const std::string archive = sandbox / "decoder-hook-attack-stage-and-hang.tar";
  WriteTextFile(archive, "\n");
  const std::string staging = ".arclib-staging-0000f1a5";
  const pid_t caller = fork();
  if (caller == 0) {
    const int into = open(destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (into < 0 || mkdirat(into, staging.c_str(), 0700) != 0) _exit(2);
    const int folder = openat(into, staging.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || mkdirat(folder, "r", 0700) != 0) _exit(2);
    const int root = openat(folder, "r", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int ends[2], result[2];
    if (root < 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0 ||
        pipe2(result, O_CLOEXEC) != 0) {
      _exit(2);
    }
    const std::string secrets = "arclib-test/first/" + std::to_string(getpid()) + "\nproof\n";
    std::string text;
    for (const std::string& part :
         {std::string("extract"), std::string("tar"), archive, destination, std::string("0"),
          std::string("0"), std::string("0"), std::string("ls"), std::string("22"), staging}) {
      text += part;
      text += '\0';
    }
    const int fds[5] = {result[1], open(".", O_PATH | O_DIRECTORY | O_CLOEXEC), root, into, folder};
    if (decoder_send_message(ends[0], secrets.data(), secrets.size(), nullptr, 0) != 0 ||
        decoder_send_message(ends[0], text.data(), text.size(), fds, 5) != 0 ||
        dup2(ends[1], DECODER_RESULT_FD) != DECODER_RESULT_FD) {
      _exit(2);
    }
    const std::string program = kHooked + "/" DECODER_PROGRAM;
    const std::string parent = DECODER_PARENT_VARIABLE "=" + std::to_string(getpid());
    char* const argv[] = {const_cast<char*>(program.c_str()),
                          const_cast<char*>(DECODER_SERVE_ARGUMENT), const_cast<char*>("-"),
                          nullptr};
    char* const environment[] = {const_cast<char*>(parent.c_str()), nullptr};
    if (fork() == 0) {
      execve(argv[0], argv, environment);
      _exit(127);
    }
    _exit(0);  // at once, with the request unread, its launcher left to whoever adopts it
  }
  ASSERT_GT(caller, 0);
  int status = 0;
  ASSERT_EQ(waitpid(caller, &status, 0), caller);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  bool removed = false;
  for (int i = 0; i < 300 && !removed; ++i, usleep(10 * 1000)) {
    removed = archivers_test::List(destination).empty();
  }
  EXPECT_TRUE(removed) << archivers_test::List(destination).size() << " entries left";
}

// A launcher that cannot watch its caller (the caller's pidfd refused, as under a full
// descriptor table) starts no service: one would remove the staging folder as soon as the caller,
// told that the request was not taken, let go of the connection and ran a decoder of its own in
// that folder. The caller here is a fresh process, so that its request is a launcher's first.
TEST(DecoderServiceTest, AFirstRequestWhoseCallerCannotBeWatchedComesOutWhole) {
  TempDir sandbox;
  const std::string archive = sandbox / "decoder-fault-caller-pidfd.tgz";
  archivers_test::WriteArchive(archive, Container::kTarGz,
                               {{Member::kDir, "docs", "", 0755},
                                {Member::kFile, "docs/a.txt", "alpha\n", 0644},
                                {Member::kFile, "run.sh", "#!/bin/sh\n", 0755}});
  const std::string destination = sandbox / "d";
  const std::vector<archivers_test::Outcome> outcomes = archivers_test::InAFreshProcess({[&] {
    const Call call = CallTar(kHooked + "/tar32.dll", archive, destination);
    return archivers_test::Outcome{call.result, call.message};
  }});
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].result, 0) << outcomes[0].message;
  EXPECT_EQ(archivers_test::List(destination), (std::vector<std::string>{"docs", "run.sh"}));
  EXPECT_EQ(archivers_test::ReadFile(destination + "/docs/a.txt"), "alpha\n");
  EXPECT_EQ(archivers_test::ReadFile(destination + "/run.sh"), "#!/bin/sh\n");
}

}  // namespace
