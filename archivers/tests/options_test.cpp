// The core's request: passwords, list and test modes, and the choices for names that exist,
// each checked on what the call left on disk.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "arclib/arclib.h"
#include "core/archiver.h"
#include "tests/test_support.h"

namespace archivers_test {
namespace {

std::string Data(const std::string& name) {
  return std::string(ARCHIVERS_TEST_DATA_DIR) + "/" + name;
}

// A password callback that gives `password` (none: answers 0) and counts the questions.
struct Asked {
  std::optional<std::string> password;
  int times = 0;
};

int Answer(void* context, char* buffer, size_t size) {
  auto* asked = static_cast<Asked*>(context);
  ++asked->times;
  if (!asked->password) return 0;
  snprintf(buffer, size, "%s", asked->password->c_str());
  return 1;
}

struct Outcome {
  int result;
  std::string message;
};

Outcome RunCore(const char* format, const std::string& archive, const std::string& destination,
                archiver_request* request) {
  char message[512] = "";
  int result = archiver_run(archiver_format_named(format), archive.c_str(),
                            destination.empty() ? nullptr : destination.c_str(), message,
                            sizeof message, request);
  return {result, message};
}

// --- Passwords ---------------------------------------------------------------------------

struct PasswordCase {
  const char* archive;
  std::optional<std::string> password;  // nullopt: the caller has none to give
  bool callback;                        // false: no callback at all
  int result;
  const char* message;  // a part of the message
  std::vector<std::string> files;
};

class Passwords : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(Passwords, RightOneExtractsWrongOneLeavesNothing) {
  const PasswordCase& c = GetParam();
  TempDir out;
  Asked asked{c.password};
  archiver_request request{};
  if (c.callback) request.password = {&asked, Answer};
  Outcome got = RunCore("zip", Data(c.archive), out.path(), &request);
  EXPECT_EQ(got.result, c.result) << got.message;
  EXPECT_NE(got.message.find(c.message), std::string::npos) << got.message;
  // Asked once a call at most, however many members are encrypted.
  EXPECT_EQ(asked.times, c.callback ? 1 : 0);
  Tree tree = Snapshot(out.path());
  std::vector<std::string> names;
  for (const auto& [name, node] : tree) {
    names.push_back(name);
    EXPECT_EQ(node.type, 'f') << name;
  }
  EXPECT_EQ(names, c.files) << Describe(tree);
}

const char kTrad[] = "zip_traditional_encryption_data.zip";
const char kAes128[] = "zip_winzip_aes128.zip";
const char kAes256[] = "zip_winzip_aes256.zip";
const std::vector<std::string> kNone;

INSTANTIATE_TEST_SUITE_P(
    Zip, Passwords,
    ::testing::Values(
        PasswordCase{kTrad, "12345678", true, ARCHIVER_OK, "", {"bar.txt", "foo.txt"}},
        PasswordCase{kTrad, "1234567", true, ARCHIVER_ENCRYPTED, "wrong password", kNone},
        PasswordCase{kTrad, std::nullopt, true, ARCHIVER_ENCRYPTED, "no password given", kNone},
        PasswordCase{kTrad, std::nullopt, false, ARCHIVER_ENCRYPTED, "encrypted member", kNone},
        PasswordCase{kAes128, "password", true, ARCHIVER_OK, "", {"README"}},
        PasswordCase{kAes128, "Password", true, ARCHIVER_ENCRYPTED, "wrong password", kNone},
        PasswordCase{kAes256, "password", true, ARCHIVER_OK, "", {"README"}},
        PasswordCase{kAes256, "", true, ARCHIVER_ENCRYPTED, "wrong password", kNone}));

TEST(Passwords, DecryptedDataIsTheArchivesOwn) {
  TempDir out;
  Asked asked{"password"};
  archiver_request request{};
  request.password = {&asked, Answer};
  ASSERT_EQ(RunCore("zip", Data(kAes256), out.path(), &request).result, ARCHIVER_OK);
  std::string readme = ReadFile(out / "README");
  EXPECT_EQ(readme.size(), 6818u);
  EXPECT_EQ(readme.compare(0, 6, "README"), 0) << readme.substr(0, 40);
}

// --- List and test -------------------------------------------------------------------------

std::vector<archiver_listing> ListMembers(const char* format, const std::string& archive,
                                          std::vector<std::string>* names, Outcome* outcome,
                                          Asked* asked = nullptr) {
  struct Collected {
    std::vector<archiver_listing> rows;
    std::vector<std::string>* names;
  } collected{{}, names};
  archiver_request request{};
  request.mode = ARCHIVER_MODE_LIST;
  request.context = &collected;
  request.listed = [](void* context, const archiver_listing* member) {
    auto* c = static_cast<Collected*>(context);
    c->rows.push_back(*member);
    c->names->push_back(member->name);
    c->rows.back().name = nullptr;
    c->rows.back().method = nullptr;
  };
  if (asked != nullptr) request.password = {asked, Answer};
  *outcome = RunCore(format, archive, "", &request);
  return collected.rows;
}

TEST(ListMode, TellsEveryMemberAndAsksNoPassword) {
  std::vector<std::string> names;
  Outcome outcome;
  Asked asked{"12345678"};
  auto rows = ListMembers("zip", Data(kTrad), &names, &outcome, &asked);
  EXPECT_EQ(outcome.result, ARCHIVER_OK) << outcome.message;
  EXPECT_EQ(asked.times, 0);
  ASSERT_EQ(names, (std::vector<std::string>{"bar.txt", "foo.txt"}));
  for (const archiver_listing& row : rows) {
    EXPECT_EQ(row.size, 495);
    EXPECT_EQ(row.kind, 'f');
    EXPECT_TRUE(row.encrypted);
    EXPECT_TRUE(row.has_time);
  }
}

TEST(ListMode, CutArchiveIsReportedAfterItsMembers) {
  TempDir scratch;
  WriteArchive(
      scratch / "a.tar", Container::kTar,
      {{Member::kFile, "a.txt", "first\n"}, {Member::kFile, "b.txt", std::string(4096, 'b')}});
  // Inside b.txt's data: the members before the cut are listed, then the cut is reported.
  WriteTextFile(scratch / "cut.tar", ReadFile(scratch / "a.tar").substr(0, 3 * 512 + 100));
  std::vector<std::string> names;
  Outcome outcome;
  ListMembers("tar", scratch / "cut.tar", &names, &outcome);
  EXPECT_EQ(outcome.result, ARCHIVER_CANNOT_READ) << outcome.message;
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "a.txt");
}

struct TestCase {
  const char* format;
  std::string archive;
  std::optional<std::string> password;
  int result;
};

class TestMode : public ::testing::TestWithParam<TestCase> {};

TEST_P(TestMode, DecodesEveryMemberAndWritesNothing) {
  const TestCase& c = GetParam();
  if (!Exists(c.archive)) GTEST_SKIP() << "the shared test archives are absent";
  TempDir cwd;
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  Asked asked{c.password};
  archiver_request request{};
  request.mode = ARCHIVER_MODE_TEST;
  if (c.password) request.password = {&asked, Answer};
  Outcome got = RunCore(c.format, c.archive, "", &request);
  EXPECT_EQ(chdir(here), 0);
  EXPECT_EQ(got.result, c.result) << got.message;
  EXPECT_TRUE(List(cwd.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Archives, TestMode,
    ::testing::Values(
        TestCase{"zip", Data(kTrad), "12345678", ARCHIVER_OK},
        TestCase{"zip", Data(kTrad), "wrong", ARCHIVER_ENCRYPTED},
        TestCase{"zip", Data(kAes128), std::nullopt, ARCHIVER_ENCRYPTED},
        TestCase{"zip", FixturePath("zip_bad_crc.zip"), std::nullopt, ARCHIVER_CANNOT_READ},
        TestCase{"lzh", FixturePath("lzh_truncated.lzh"), std::nullopt, ARCHIVER_CANNOT_READ},
        TestCase{"lzh", FixturePath("lzh_h2_lh5.lzh"), std::nullopt, ARCHIVER_OK}));

// --- Names that exist --------------------------------------------------------------------

// Members that meet a file, a folder and a link in the destination, and one that meets
// nothing. The link points at a file outside, which must never be written through.
const std::vector<Member> kMembers = {{Member::kFile, "f.txt", "new f\n"},
                                      {Member::kFile, "d", "new d\n"},
                                      {Member::kFile, "l", "new l\n"},
                                      {Member::kFile, "fresh.txt", "fresh\n"}};

struct ExistingCase {
  archiver_existing existing;
  int result;
  unsigned long skipped;
  Tree tree;  // the destination afterwards
};

class Existing : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(Existing, KeepsRenamesOrReplacesOnlyWhatItMay) {
  const ExistingCase& c = GetParam();
  TempDir sandbox;
  WriteArchive(sandbox / "a.tar", Container::kTar, kMembers);
  WriteTextFile(sandbox / "victim", "victim\n");
  const std::string out = sandbox / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  WriteTextFile(out + "/f.txt", "old f\n");
  ASSERT_EQ(mkdir((out + "/d").c_str(), 0755), 0);
  WriteTextFile(out + "/d/inside", "inside\n");
  ASSERT_EQ(symlink("../victim", (out + "/l").c_str()), 0);
  struct stat before;
  ASSERT_EQ(lstat((out + "/f.txt").c_str(), &before), 0);

  archiver_request request{};
  request.existing = c.existing;
  Outcome got = RunCore("tar", sandbox / "a.tar", out, &request);
  EXPECT_EQ(got.result, c.result) << got.message;
  EXPECT_EQ(request.skipped, c.skipped);
  EXPECT_EQ(Snapshot(out), c.tree) << Describe(Snapshot(out));
  EXPECT_EQ(ReadFile(sandbox / "victim"), "victim\n");
  EXPECT_TRUE(LinksLeadingOut(out).size() == 1);  // the link that was there, untouched
}

Tree Before() {
  return {{"f.txt", {'f', "old f\n", 0}},
          {"d", {'d', "", 0}},
          {"d/inside", {'f', "inside\n", 0}},
          {"l", {'l', "../victim", 0}},
          {"fresh.txt", {'f', "fresh\n", 0}}};
}

Tree With(Tree tree, const std::vector<std::pair<std::string, Node>>& changes) {
  for (const auto& [name, node] : changes) tree[name] = node;
  return tree;
}

INSTANTIATE_TEST_SUITE_P(
    Policies, Existing,
    ::testing::Values(ExistingCase{ARCHIVER_EXISTING_REFUSE, ARCHIVER_SKIPPED, 0, Before()},
                      ExistingCase{ARCHIVER_EXISTING_SKIP, ARCHIVER_OK, 3, Before()},
                      ExistingCase{ARCHIVER_EXISTING_RENAME, ARCHIVER_OK, 0,
                                   With(Before(), {{"f (2).txt", {'f', "new f\n", 0}},
                                                   {"d (2)", {'f', "new d\n", 0}},
                                                   {"l (2)", {'f', "new l\n", 0}}})},
                      ExistingCase{ARCHIVER_EXISTING_OVERWRITE, ARCHIVER_SKIPPED, 0,
                                   With(Before(), {{"f.txt", {'f', "new f\n", 0}}})}));

TEST(Existing, RenameCountsOnPastTakenNumbers) {
  TempDir sandbox;
  WriteArchive(sandbox / "a.tar", Container::kTar,
               {{Member::kFile, "notes.txt", "new\n"}, {Member::kFile, ".profile", "new\n"}});
  const std::string out = sandbox / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  for (const char* name : {"notes.txt", "notes (2).txt", ".profile"}) {
    WriteTextFile(out + "/" + name, "old\n");
  }
  archiver_request request{};
  request.existing = ARCHIVER_EXISTING_RENAME;
  EXPECT_EQ(RunCore("tar", sandbox / "a.tar", out, &request).result, ARCHIVER_OK);
  EXPECT_EQ(ReadFile(out + "/notes (3).txt"), "new\n");
  EXPECT_EQ(ReadFile(out + "/.profile (2)"), "new\n");
  EXPECT_EQ(ReadFile(out + "/notes (2).txt"), "old\n");
}

}  // namespace
}  // namespace archivers_test

namespace archivers_test {
namespace {

// --- Against lhasa's own listings ----------------------------------------------------------

// The files of lhasa's test suite below `prefix` (its Debian source package, unpacked by the
// build), by their path after it.
void CollectFiles(const std::string& root, const std::string& below,
                  std::map<std::string, std::string>* files) {
  for (const std::string& name : List(root + "/" + below)) {
    const std::string relative = below.empty() ? name : below + "/" + name;
    struct stat st;
    if (lstat((root + "/" + relative).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      CollectFiles(root, relative, files);
    } else if (S_ISREG(st.st_mode)) {
      (*files)[relative] = ReadFile(root + "/" + relative);
    }
  }
}

std::map<std::string, std::string> LhasaTestFiles(const std::string& prefix) {
  std::map<std::string, std::string> files;
  CollectFiles(std::string(ARCHIVERS_LHASA_TEST_DIR) + "/" + prefix, "", &files);
  return files;
}

// One member as both listings give it. lhasa shows the names of archives from MS-DOS and the
// like in lower case; they are written as the archive spells them, so names compare without
// case. A MacLHA member's size is the stored one there and not told here (its MacBinary header
// is stripped when written).
struct Row {
  std::string name, method;
  int64_t size, packed;
  bool operator==(const Row& other) const {
    return strcasecmp(name.c_str(), other.name.c_str()) == 0 && method == other.method &&
           (size == other.size || size == -1 || other.size == -1) && packed == other.packed;
  }
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.name << " " << row.method << " " << row.size << "/" << row.packed;
}

// The rows of lhasa's verbose listing ("lha v"): PERMISSIONS [UID/GID] PACKED SIZE RATIO
// METHOD CRC STAMP NAME, between the two rules. A link's " -> target" and a folder's
// trailing '/' are not part of the name.
std::vector<Row> ParseVerboseListing(const std::string& text) {
  std::vector<Row> rows;
  std::istringstream lines(text);
  std::string line;
  int rules = 0;
  while (std::getline(lines, line)) {
    if (line.compare(0, 10, "----------") == 0) {
      ++rules;
      continue;
    }
    if (rules != 1) continue;
    // Each word with where it ends; the name is what follows the stamp.
    std::vector<std::pair<std::string, size_t>> words;
    for (size_t at = line.find_first_not_of(' '); at != std::string::npos;
         at = line.find_first_not_of(' ', at)) {
      size_t end = std::min(line.find(' ', at), line.size());
      words.push_back({line.substr(at, end - at), end});
      at = end;
    }
    // The permissions: "-rw-r--r--", or the OS in brackets ("[Mac OS]"), then UID/GID or not.
    size_t base = 1;
    while (words[0].first[0] == '[' && base < words.size() && words[base - 1].first.back() != ']') {
      ++base;
    }
    if (base < words.size() && words[base].first.find('/') != std::string::npos) ++base;
    if (words.size() < base + 5) continue;
    // The stamp is 12 columns after the CRC, blank when the archive keeps no time.
    const size_t name_at = words[base + 4].second + 14;
    if (name_at > line.size()) continue;
    std::string name = line.substr(name_at);
    if (size_t arrow = name.find(" -> "); arrow != std::string::npos) name.resize(arrow);
    while (!name.empty() && (name.back() == '/' || name.back() == ' ' || name.back() == '\r')) {
      name.pop_back();
    }
    // Shown as stored; listed, and written, below the destination.
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    std::vector<std::string> fields = {
        "", "", words[base].first, words[base + 1].first, "", words[base + 3].first};
    rows.push_back({name, fields[5], strtoll(fields[3].c_str(), nullptr, 10),
                    strtoll(fields[2].c_str(), nullptr, 10)});
  }
  return rows;
}

// Each archive of lhasa's suite that has lhasa's output `suffix` ("-v.txt", "-t.txt"), written
// to a scratch file, with that output; how many there were.
int ForEachLhasaArchive(const std::string& suffix,
                        const std::function<void(const std::string& path, const std::string& file,
                                                 const std::string& output)>& check) {
  const auto archives = LhasaTestFiles("archives");
  const auto outputs = LhasaTestFiles("output");
  TempDir scratch;
  int compared = 0;
  for (const auto& [path, data] : archives) {
    auto output = outputs.find(path + suffix);
    if (output == outputs.end()) continue;
    SCOPED_TRACE(path);
    const std::string file = scratch / "archive.lzh";
    WriteTextFile(file, data);
    check(path, file, output->second);
    ++compared;
  }
  EXPECT_TRUE(List(scratch.path()) == std::vector<std::string>{"archive.lzh"});
  return compared;
}

TEST(ListMode, MatchesLhasasOwnListings) {
  const int compared = ForEachLhasaArchive(
      "-v.txt", [](const std::string&, const std::string& file, const std::string& listing) {
        std::vector<Row> ours;
        archiver_request request{};
        request.mode = ARCHIVER_MODE_LIST;
        request.context = &ours;
        request.listed = [](void* context, const archiver_listing* m) {
          // lhasa shows a control character as '?', as a terminal must never get one.
          std::string name = m->name;
          for (char& c : name) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
          }
          static_cast<std::vector<Row>*>(context)->push_back(
              {name, m->method, m->kind == 'f' ? m->size : 0, m->packed_size});
        };
        Outcome outcome = RunCore("lzh", file, "", &request);
        EXPECT_EQ(ours, ParseVerboseListing(listing)) << outcome.message << "\n" << listing;
      });
  EXPECT_GT(compared, 100);
}

// Test mode fails exactly where lhasa's own test ("lha t") reports a member it could not check,
// but for the archives whose extraction fails here too, for a reason of the LZH reader: LArc and
// PMarc archives end without LZH's end mark (taken for cut short). Test says what extraction
// says. Nothing is written: the scratch folder holds the archive alone.
TEST(TestMode, FailsWhereLhasasOwnTestFails) {
  const int compared = ForEachLhasaArchive(
      "-t.txt", [](const std::string& path, const std::string& file, const std::string& tested) {
        const char* const kAsExtraction[] = {"generated/lzs/", "generated/pm1/"};
        archiver_request request{};
        request.mode = ARCHIVER_MODE_TEST;
        Outcome outcome = RunCore("lzh", file, "", &request);
        bool as_extraction = false;
        for (const char* prefix : kAsExtraction) as_extraction |= path.rfind(prefix, 0) == 0;
        if (as_extraction) {
          TempDir out;
          EXPECT_EQ(outcome.result, RunCore("lzh", file, out.path(), nullptr).result);
        } else {
          const bool lhasa_failed = tested.find("CRC error") != std::string::npos;
          EXPECT_EQ(outcome.result != ARCHIVER_OK, lhasa_failed)
              << outcome.result << " " << outcome.message << "\n"
              << tested;
        }
      });
  EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace archivers_test

namespace archivers_test {
namespace {

// --- A decoder gone wrong ----------------------------------------------------------------

int CountedPassword(void* context, char* buffer, uint32_t size) {
  ++*static_cast<int*>(context);
  snprintf(buffer, size, "secret");
  return 1;
}

// Code in a confined decoder that asks for the password three times gets it once: the caller
// is asked once a request, whatever the decoder sends.
TEST(DecoderPassword, AskedOnceHoweverOftenTheDecoderAsks) {
  void* library = dlopen((std::string(ARCHIVERS_HOOKED_DIR) + "/tar32.dll").c_str(), RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  auto entry = reinterpret_cast<ArcCommandWithOptionsEntry>(dlsym(library, "TarWithOptions"));
  ASSERT_NE(entry, nullptr);
  TempDir sandbox;
  const std::string archive = sandbox / "decoder-hook-attack-ask-password.tar";
  WriteTextFile(archive, "-\n");
  int asked = 0;
  ArcExtractOptions options{};
  options.size = sizeof options;
  options.version = ARC_OPTIONS_VERSION;
  options.context = &asked;
  options.password = CountedPassword;
  const std::string line = "x \"" + archive + "\" \"" + (sandbox / "d") + "\"";
  char message[256] = "";
  EXPECT_EQ(entry(nullptr, line.c_str(), message, sizeof message, &options), 0) << message;
  EXPECT_STREQ(message, "hook: ask-password 100");
  EXPECT_EQ(asked, 1);
  dlclose(library);
}

}  // namespace
}  // namespace archivers_test
