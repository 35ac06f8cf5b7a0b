// The codec libraries few archives need (bzip2, xz, zstd, Nettle) are loaded by the decoder
// once a member needs one: the decoder starts without them; ZIP members of each method and an
// AES member come out right in each kind of decoder (one of the caller's own, the launcher's
// first request, a service's worker) under Landlock and seccomp; a service's workers inherit
// the libraries loaded; and a library that cannot be loaded fails its member alone (Nettle's,
// the request), leaving nothing half-written. The trees are read back from the disk.
#include <bzlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "arclib/archiver_abi.h"
#include "arclib/arclib.h"
#include "core/archiver.h"
#include "decoder/confine.h"
#include "tests/test_support.h"
#include "tests/zip_bytes.h"

namespace archivers_test {
namespace {

const std::string kShipped = ARCHIVERS_LIBRARY_DIR;
const std::string kHooked = ARCHIVERS_HOOKED_DIR;

std::string Text(const char* what) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += std::string(what) + " line " + std::to_string(i) + "\n";
  return text;
}

std::string Bzip2(const std::string& data) {
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  unsigned size = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(&out[0], &size, const_cast<char*>(data.data()),
                                     static_cast<unsigned>(data.size()), 9, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

// `data` through liblzma's encoder `start` (the xz or the .lzma format).
template <typename Start>
std::string Lzma(const std::string& data, Start start) {
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(start(&s), LZMA_OK);
  std::string out(data.size() + 1024, '\0');
  s.next_in = reinterpret_cast<const uint8_t*>(data.data());
  s.avail_in = data.size();
  s.next_out = reinterpret_cast<uint8_t*>(&out[0]);
  s.avail_out = out.size();
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(s.total_out);
  lzma_end(&s);
  return out;
}

std::string Xz(const std::string& data) {
  return Lzma(data, [](lzma_stream* s) { return lzma_easy_encoder(s, 6, LZMA_CHECK_CRC64); });
}

// ZIP's LZMA (method 14): a version, the properties' size (5) and the properties, then the
// stream with its end marker, which flag bit 1 declares; that is a .lzma file without its
// 8-byte size.
std::string ZipLzma(const std::string& data) {
  const std::string alone = Lzma(data, [](lzma_stream* s) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    return lzma_alone_encoder(s, &options);
  });
  return std::string("\x09\x14\x05\x00", 4) + alone.substr(0, 5) + alone.substr(13);
}

struct Method {
  const char* name;
  uint16_t method;
  std::string (*pack)(const std::string&);
  uint16_t flags;
};

const Method kMethods[] = {{"bzip2.txt", 12, Bzip2, 0},
                           {"lzma.txt", 14, ZipLzma, 2},
                           {"xz.txt", 95, Xz, 0},
                           {"zstd.txt", 93, Zstd, 0}};

// One member of each method, between two deflated ones.
std::string MethodsZip() {
  std::vector<zip_bytes::RawMember> members = {{"first.txt", Text("first"), 8}};
  for (const Method& m : kMethods) {
    const std::string data = Text(m.name);
    zip_bytes::RawMember member{m.name, data, m.method};
    member.packed = m.pack(data);
    member.flags = m.flags;
    members.push_back(member);
  }
  members.push_back({"last.txt", Text("last"), 8});
  return zip_bytes::RawZip(members);
}

Tree MethodsTree() {
  Tree tree = {{"first.txt", {'f', Text("first"), 0}}, {"last.txt", {'f', Text("last"), 0}}};
  for (const Method& m : kMethods) tree[m.name] = {'f', Text(m.name), 0};
  return tree;
}

const std::string kAesArchive = std::string(ARCHIVERS_TEST_DATA_DIR) + "/zip_winzip_aes128.zip";

int GivePassword(void*, char* buffer, uint32_t size) {
  snprintf(buffer, size, "password");
  return 1;
}

// The AES member as the core in this process decrypts it (the tests link the libraries).
std::string AesReadme() {
  TempDir out;
  archiver_request request{};
  request.password = {nullptr, [](void* context, char* buffer, size_t size) {
                        return GivePassword(context, buffer, static_cast<uint32_t>(size));
                      }};
  char message[256] = "";
  EXPECT_EQ(archiver_run(archiver_format_named("zip"), kAesArchive.c_str(), out.path().c_str(),
                         message, sizeof message, &request),
            ARCHIVER_OK)
      << message;
  return ReadFile(out / "README");
}

// unzip32.dll of `folder` extracting ARCHIVE into DESTINATION, with a password to give.
Outcome Unzip(const std::string& folder, const std::string& archive,
              const std::string& destination) {
  void* library = dlopen((folder + "/unzip32.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return {-1, dlerror()};
  auto entry = reinterpret_cast<ArcCommandWithOptionsEntry>(dlsym(library, "UnZipWithOptions"));
  ArcExtractOptions options{};
  options.size = sizeof options;
  options.version = ARC_OPTIONS_VERSION;
  options.password = GivePassword;
  char message[512] = "";
  const int result = entry(nullptr, CommandLine(Archiver::kUnZip, archive, destination).c_str(),
                           message, sizeof message, &options);
  dlclose(library);
  return {result, message};
}

// Nothing in the tree is a file being written: every member there is complete.
void ExpectNoPartialFile(const std::string& root) {
  for (const auto& [name, node] : Snapshot(root)) {
    EXPECT_EQ(name.find(".arclib-partial"), std::string::npos) << name;
  }
}

// The dynamic loader lists what a program loads, and stops, when asked in its environment.
std::string LoadedBy(const std::string& program) {
  int out[2];
  if (pipe(out) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string loaded;
  char block[512];
  for (ssize_t got; (got = read(out[0], block, sizeof block)) > 0;) loaded.append(block, got);
  close(out[0]);
  waitpid(child, nullptr, 0);
  return loaded;
}

TEST(DecoderStart, WithoutTheCodecLibraries) {
  const std::string loaded = LoadedBy(kShipped + "/arclib-decoder");
  for (const char* needed : {"libz.so.1", "libdeflate.so", "libc.so.6"}) {
    EXPECT_NE(loaded.find(needed), std::string::npos) << loaded;
  }
  for (const char* deferred : {"libbz2", "liblzma", "libzstd", "libnettle"}) {
    EXPECT_EQ(loaded.find(deferred), std::string::npos) << loaded;
  }
}

// Each kind of decoder loads the libraries itself, after it has confined itself, at the oldest
// Landlock ABI and at the kernel's.
TEST(DecoderCodecs, EveryMethodAndAnAesMemberInEachKindOfDecoder) {
  TempDir sandbox;
  const std::string methods = sandbox / "methods.zip";
  WriteTextFile(methods, MethodsZip());
  const std::string aes_readme = AesReadme();
  ASSERT_FALSE(aes_readme.empty());
  auto expect_both = [&](const std::string& where, const Outcome& zip, const Outcome& aes) {
    SCOPED_TRACE(where);
    EXPECT_EQ(zip.result, 0) << zip.message;
    EXPECT_EQ(Snapshot(sandbox / (where + "-zip")), MethodsTree())
        << Describe(Snapshot(sandbox / (where + "-zip")));
    EXPECT_EQ(aes.result, 0) << aes.message;
    EXPECT_EQ(ReadFile(sandbox / (where + "-aes/README")), aes_readme);
  };
  for (const char* abi : {"1", "0"}) {
    if (decoder_landlock_abi() == 0 && abi[0] == '1') continue;
    ScopedEnvironment environment;
    environment.Set("ARCLIB_DECODER_SERVICE", "0");
    if (abi[0] != '0') environment.Set("ARCLIB_DECODER_LANDLOCK_ABI", abi);
    const std::string where = std::string("own-abi") + abi;
    const Outcome zip = Unzip(kShipped, methods, sandbox / (where + "-zip"));
    expect_both(where, zip, Unzip(kShipped, kAesArchive, sandbox / (where + "-aes")));
  }
  // First the launcher's request, then the service's workers.
  const std::string root = sandbox.path();
  const auto request = [root](const std::string& archive, const std::string& where) {
    return std::function<Outcome()>([=] { return Unzip(kShipped, archive, root + "/" + where); });
  };
  const std::vector<Outcome> outcomes =
      InAFreshProcess({request(methods, "first-zip"), request(methods, "worker-zip"),
                       request(kAesArchive, "worker-aes")});
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].result, 0) << outcomes[0].message;
  EXPECT_EQ(Snapshot(sandbox / "first-zip"), MethodsTree());
  expect_both("worker", outcomes[1], outcomes[2]);
  const std::vector<Outcome> aes_first = InAFreshProcess({request(kAesArchive, "first-aes")});
  ASSERT_EQ(aes_first.size(), 1u);
  EXPECT_EQ(aes_first[0].result, 0) << aes_first[0].message;
  EXPECT_EQ(ReadFile(sandbox / "first-aes/README"), aes_readme);
}

// The service loads the four libraries once its launcher's request is done, before it forks
// workers: they inherit them loaded and load nothing. A decoder of the caller's own and the
// launcher load only what their members need (here nothing: the hook reads no member).
TEST(DecoderCodecs, AServicesWorkersInheritThemLoaded) {
  TempDir sandbox;
  const std::string hook = sandbox / "decoder-hook-codecs.tar";
  WriteTextFile(hook, "-\n");
  const std::string all =
      "hook: codecs loaded: libbz2.so.1.0 liblzma.so.5 libzstd.so.1 "
      "libnettle.so.8";
  {
    ScopedEnvironment environment;
    environment.Set("ARCLIB_DECODER_SERVICE", "0");
    EXPECT_EQ(CallTar(kHooked + "/tar32.dll", hook, sandbox / "own").message,
              "hook: codecs loaded:");
  }
  std::vector<std::function<Outcome()>> requests;
  requests.push_back([&] {
    const Call call = CallTar(kHooked + "/tar32.dll", hook, sandbox / "first");
    return Outcome{call.result, call.message};
  });
  // A request that comes while the service is still taking its launcher's end is served by a
  // worker forked before it loaded them; a later one is not.
  requests.push_back([&] {
    Call call{};
    for (int i = 0; i < 50 && call.message != all; ++i, usleep(20 * 1000)) {
      call = CallTar(kHooked + "/tar32.dll", hook, sandbox / ("worker" + std::to_string(i)));
    }
    return Outcome{call.result, call.message};
  });
  const std::vector<Outcome> outcomes = InAFreshProcess(requests);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].message, "hook: codecs loaded:");
  EXPECT_EQ(outcomes[1].message, all);
}

// A library the decoder cannot load (the hooked decoder takes it as missing): the members
// it decodes fail with their decoder's error, the others come out whole, the request fails.
// Without Nettle, an AES member ends the request with an error that names it.
TEST(DecoderCodecs, ALibraryThatCannotBeLoadedFailsItsMembersAlone) {
  struct Case {
    const char* soname;
    std::vector<std::string> members;  // the members it fails; none: the AES archive
    const char* message;
  };
  const Case kCases[] = {
      {"libbz2.so.1.0", {"bzip2.txt"}, "bzip2 initialization failed"},
      {"liblzma.so.5", {"lzma.txt", "xz.txt"}, "lzma initialization failed"},
      {"libzstd.so.1", {"zstd.txt"}, "libzstd.so.1 cannot be loaded"},
      {"libnettle.so.8", {}, "cannot load libnettle.so.8 for AES encryption"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.soname);
    TempDir sandbox;
    const std::string archive =
        sandbox / (std::string("decoder-fault-load-") + c.soname + "-x.zip");
    WriteTextFile(archive, !c.members.empty() ? MethodsZip() : ReadFile(kAesArchive));
    Tree expected;
    if (!c.members.empty()) expected = MethodsTree();
    for (const std::string& member : c.members) expected.erase(member);
    auto check = [&](const char* where, const Outcome& outcome) {
      SCOPED_TRACE(where);
      EXPECT_GE(outcome.result, 0x8000) << outcome.message;
      EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
      EXPECT_EQ(Snapshot(sandbox / where), expected) << Describe(Snapshot(sandbox / where));
      ExpectNoPartialFile(sandbox / where);
    };
    {
      ScopedEnvironment environment;
      environment.Set("ARCLIB_DECODER_SERVICE", "0");
      check("own", Unzip(kHooked, archive, sandbox / "own"));
    }
    const std::vector<Outcome> first =
        InAFreshProcess({[&] { return Unzip(kHooked, archive, sandbox / "first"); }});
    ASSERT_EQ(first.size(), 1u);
    check("first", first[0]);
  }
}

// The core's own tar reader meets zstd too: without the library, a zstd tarball fails with a
// message that says which decoder could not start, not "out of memory", and leaves nothing.
TEST(DecoderCodecs, AZstdTarballWithoutTheLibraryFailsClearly) {
  TempDir sandbox;
  const std::string tar = sandbox / "plain.tar";
  WriteArchive(tar, Container::kTar, {{Member::kFile, "a.txt", "alpha\n", 0644}});
  const std::string archive = sandbox / "decoder-fault-load-libzstd.so.1-x.tar.zst";
  WriteTextFile(archive, Zstd(ReadFile(tar)));
  ScopedEnvironment environment;
  environment.Set("ARCLIB_DECODER_SERVICE", "0");
  const Call call = CallTar(kHooked + "/tar32.dll", archive, sandbox / "d");
  EXPECT_GE(call.result, 0x8000) << call.message;
  EXPECT_NE(call.message.find("cannot start the zstd decoder"), std::string::npos) << call.message;
  EXPECT_TRUE(Snapshot(sandbox / "d").empty()) << Describe(Snapshot(sandbox / "d"));
}

}  // namespace
}  // namespace archivers_test
