// Zelvorn on POSIX with the shipped archiver libraries and their confined decoder: passwords
// from a file and from the terminal, list and test, the choices for names that exist, and -c
// without a second folder. Every outcome is read back from the disk as the kernel has it.
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "extract_harness.h"
#include "support.h"

namespace {

using harness::EnvironmentScope;
using harness::Installation;

// Runs the built Zelvorn as a child process and judges it by exit status, by parts of its messages
// and by what is on the disk afterwards. Most tests go through RunZelvorn, which fixes the locale
// and the kind of decoder, and then compare the map that Tree makes of the destination with an
// expected one. The terminal test forks its own child, because it needs a pseudo-terminal to type
// on. Destinations lie in a ScratchFolder made by each test, so a test starts without files of
// another.
const std::string kData = ARCLIB_ENCRYPTED_DATA;
const std::string kTrad = kData + "/zip_traditional_encryption_data.zip";
const std::string kAes128 = kData + "/zip_winzip_aes128.zip";
const std::string kAes256 = kData + "/zip_winzip_aes256.zip";

std::string Zelvorn() { return JoinPath(BinFolder(), "Zelvorn"); }

// `service` "0": a decoder started for the request, not a worker of the service.
RunResult RunZelvorn(const std::vector<std::string> &arguments, const char *service = "1") {
  EnvironmentScope environment;
  // The messages compared in the tests are the English ones, so the locale must not come from the
  // user's environment.
  environment.Set("LC_ALL", "C.UTF-8");
  environment.Set("ARCLIB_DECODER_SERVICE", service);
  return RunProgramInputOpen(Zelvorn(), arguments, 60);
}

// The tree below `root` by lstat: "f name content", "d name", "l name -> target".
std::map<std::string, std::string> Tree(const std::string &root, const std::string &below = "") {
  std::map<std::string, std::string> tree;
  for (std::string name : ListFolder(JoinPath(root, below))) {
    // The slash has to go before lstat: with it, a link to a folder would be followed and reported
    // as a folder. The map's keys carry no slash either.
    if (!name.empty() && name.back() == '/') name.pop_back();
    const std::string relative = below.empty() ? name : below + "/" + name;
    const std::string path = JoinPath(root, relative);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      tree[relative] = "d";
      // The recursion passes the longer relative name, so its keys already start at the root: for
      // the folder d it returns d/in.txt, and the entries can be merged as they are.
      for (const auto &entry : Tree(root, relative)) tree.insert(entry);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t length = readlink(path.c_str(), target, sizeof target);
      // readlink writes no terminating zero and returns -1 on failure, so the text is built from
      // the returned length, and a failure leaves the target empty.
      tree[relative] = "l " + std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
    } else {
      tree[relative] = "f " + ReadFile(path);
    }
  }
  return tree;
}

// --- Passwords ---------------------------------------------------------------------------
// Each through a worker of the decoder service and through a decoder started on its own,
// whose descriptors the front-end places itself.

struct PasswordCase {
  std::string archive;
  // The exact bytes of the password file, line ending included.
  std::string password;
  int exit_code;
  std::vector<std::string> files;
  const char *error;  // a part of standard error
};

TEST(ZelvornPasswords, FromAFileRightAndWrong) {
  // The right passwords end in LF, in CR LF and in nothing, so a line ending must not count as
  // part of the password.
  const std::vector<PasswordCase> cases = {
      {kTrad, "12345678\n", 0, {"bar.txt", "foo.txt"}, ""},
      {kTrad, "1234\n", 1, {}, "0x8004 (encrypted): wrong password"},
      {kAes128, "password\r\n", 0, {"README"}, ""},
      {kAes256, "password", 0, {"README"}, ""},
      {kAes256, "passwort\n", 1, {}, "wrong password"},
  };
  for (const PasswordCase &c : cases) {
    for (const char *service : {"1", "0"}) {
      SCOPED_TRACE(c.archive + " " + c.password + " service " + service);
      // A new folder for every run, so files from the first decoder mode cannot make the second
      // one pass.
      ScratchFolder scratch;
      ASSERT_TRUE(WriteFile(scratch / "pw", c.password));
      RunResult run = RunZelvorn(
          {"--password-file=" + (scratch / "pw"), c.archive, "-C", scratch / "out"}, service);
      EXPECT_EQ(run.exit_code, c.exit_code) << run.error;
      // An empty text is found at position 0 of any string, so such a row asks nothing of the
      // messages.
      EXPECT_NE(run.error.find(c.error), std::string::npos) << run.error;
      std::vector<std::string> files;
      // The map yields names in sorted order, so the lists in the cases must be sorted too.
      // Folders are also collected, which makes a leftover one fail the comparison.
      for (const auto &[name, what] : Tree(scratch / "out")) {
        files.push_back(name);
        EXPECT_EQ(what[0], 'f') << name;
      }
      // Nothing half-written: no member, no partial file, no staging folder.
      EXPECT_EQ(files, c.files);
    }
  }
}

TEST(ZelvornPasswords, NoneGivenOrAMissingFile) {
  ScratchFolder scratch;
  // No terminal to ask on: the encrypted members are not extracted.
  RunResult none = RunZelvorn({kTrad, "-C", scratch / "a"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.error.find("0x8004"), std::string::npos) << none.error;
  // This run has a destination of its own, so each of the two checks at the end speaks for one
  // run.
  RunResult missing =
      RunZelvorn({"--password-file=" + (scratch / "nothing"), kTrad, "-C", scratch / "b"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.error.find("the password file cannot be read"), std::string::npos)
      << missing.error;
  EXPECT_TRUE(Tree(scratch / "a").empty());
  EXPECT_TRUE(Tree(scratch / "b").empty());
}

// On a terminal the password is asked once the first encrypted member is met, and what is
// typed is not echoed.
TEST(ZelvornPasswords, AskedOnTheTerminalWithoutEcho) {
  ScratchFolder scratch;
  EnvironmentScope environment;
  environment.Set("LC_ALL", "C.UTF-8");
  const std::string out = scratch / "out";
  std::vector<std::string> arguments = {Zelvorn(), "-q", kTrad, "-C", out};
  std::vector<char *> argv;
  // These pointers lead into the strings of `arguments`, which must not change or go away before
  // execv. The closing null pointer marks the end of the list.
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int terminal = -1;
  // The child gets the pseudo-terminal as its controlling terminal and as standard input, output
  // and error, so prompt and messages all arrive in `screen`. It inherits the locale set above.
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit ends the copy of the test process without running its
    // exit handlers or flushing its buffers a second time.
    _exit(127);
  }
  ASSERT_GT(child, 0);
  std::string screen;
  char buffer[512];
  // The prompt comes in several writes: read until all of it is there.
  const std::string prompt = "Password for " + kTrad + ": ";
  while (screen.find(prompt) == std::string::npos) {
    ssize_t got = read(terminal, buffer, sizeof buffer);
    // The end of the child also ends this loop, so a program that never prompts fails the check
    // below instead of looping here.
    if (got <= 0) break;
    screen.append(buffer, static_cast<size_t>(got));
  }
  EXPECT_NE(screen.find(prompt), std::string::npos) << screen;
  // The prompt is out before echo is off: wait until the terminal says it is off.
  struct termios mode;
  // At most 500 waits of 10 ms, about 5 seconds. Typing earlier would let the terminal itself echo
  // the password and fail the last check on `screen`.
  for (int tries = 0; tries < 500 && tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ECHO);
       ++tries) {
    usleep(10 * 1000);
  }
  EXPECT_FALSE(mode.c_lflag & ECHO);
  ASSERT_EQ(write(terminal, "12345678\n", 9), 9);
  // Reads until the child's side is closed, which keeps the child from blocking on a full terminal
  // and collects all the text searched for the password.
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
    screen.append(buffer, static_cast<size_t>(got));
  }
  close(terminal);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_EQ(screen.find("12345678"), std::string::npos) << screen;
  EXPECT_EQ(ReadFile(JoinPath(out, "bar.txt")).size(), 495u);
}

// --- List and test -------------------------------------------------------------------------

TEST(ZelvornList, LinesAndJson) {
  RunResult lines = RunZelvorn({"-l", kTrad});
  EXPECT_EQ(lines.exit_code, 0) << lines.error;
  std::vector<std::string> rows;
  // Takes only rows that end in a line feed: a last piece without one is dropped and would show as
  // a wrong row count.
  for (size_t at = 0, end; (end = lines.output.find('\n', at)) != std::string::npos; at = end + 1) {
    rows.push_back(lines.output.substr(at, end - at));
  }
  // An assertion that stops the test, since rows[0] is read next.
  ASSERT_EQ(rows.size(), 2u) << lines.output;
  // Two right-aligned fields of 12 characters, each followed by a space: 12 + 1 + 12 + 1 = 26.
  // What stands between this part and the method is not compared.
  EXPECT_EQ(rows[0].substr(0, 26), "         495            - ");
  EXPECT_NE(rows[0].find(" deflation    bar.txt (encrypted)"), std::string::npos) << rows[0];

  RunResult json = RunZelvorn({"-l", "--json", kAes256});
  EXPECT_EQ(json.exit_code, 0) << json.error;
  EXPECT_EQ(json.output, "{\"archive\":\"" + kAes256 +
                             "\",\"name\":\"README\",\"type\":\"file\",\"size\":6818,\"packed\":"
                             "null,\"modified\":\"2014-08-14T22:04:24Z\",\"method\":\"aes\","
                             "\"encrypted\":true}\n");
}

TEST(ZelvornTest, ChecksEveryMemberWritesNothing) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteFile(scratch / "pw", "12345678\n"));
  struct {
    std::vector<std::string> arguments;
    int exit_code;
    const char *error;
  } cases[] = {
      {{"-t", "--password-file=" + (scratch / "pw"), kTrad}, 0, ""},
      {{"-t", kTrad}, 1, "0x8004"},
      {{"-t", FixturePath("zip_bad_crc.zip")}, 1, "0x8002"},
  };
  for (const auto &c : cases) {
    // The archive must stay the last argument of each case. A missing one skips the rest of the
    // test, but cases before it have already been checked.
    if (!FileExists(c.arguments.back())) GTEST_SKIP() << "the shared test archives are absent";
    RunResult run = RunZelvorn(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.error;
    EXPECT_NE(run.error.find(c.error), std::string::npos) << run.error;
    EXPECT_EQ(run.output, "");
  }
}

// A library without the extension entry point is not called for a listing: its one call
// would extract.
TEST(ZelvornList, NotSupportedByALibraryWithoutTheExtension) {
  Installation installation(Zelvorn(), "all:unzip32.dll");
  EnvironmentScope environment;
  environment.Set("LC_ALL", "C");
  RunResult run =
      RunProgramInputOpen(installation.program(), {"-l", installation.InData("a.zip")}, 20);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.error.find("listing is not supported by this library"), std::string::npos)
      << run.error;
  EXPECT_EQ(ReadFile(installation.log()), "");
}

// --- Names that exist, and -c ----------------------------------------------------------

struct ExistingCase {
  // Null runs the program without an option, to test the default.
  const char *option;
  int exit_code;
  std::map<std::string, std::string> tree;
};

TEST(ZelvornExisting, FileFolderAndLinkInTheWay) {
  ScratchFolder scratch;
  ASSERT_TRUE(MakeFolder(scratch / "src") && MakeFolder(scratch / "src/d"));
  ASSERT_TRUE(WriteFile(scratch / "src/f.txt", "new f\n") &&
              WriteFile(scratch / "src/d/in.txt", "new in\n") &&
              WriteFile(scratch / "src/l", "new l\n") && WriteFile(scratch / "victim", "victim\n"));
  const std::string archive = scratch / "a.zip";
  // Zipping from inside src stores the names without the scratch path. The status is 0 only if
  // both cd and zip succeed.
  ASSERT_EQ(
      system(("cd '" + (scratch / "src") + "' && zip -qr '" + archive + "' f.txt d l").c_str()), 0);
  // Each name is blocked differently: f.txt by a file, the archive's folder d by a file, and the
  // archive's file l by a link that leads out of the destination.
  const std::map<std::string, std::string> before = {
      {"f.txt", "f old f\n"}, {"d", "f old d\n"}, {"l", "l ../victim"}};
  // Adds or replaces entries in a copy of `before`. It cannot remove one, so every case expects
  // the three old names to be there still.
  auto with = [&](std::map<std::string, std::string> changes) {
    std::map<std::string, std::string> tree = before;
    for (const auto &[name, what] : changes) tree[name] = what;
    return tree;
  };
  // With --rename the number goes before the extension, and the contents of d follow their folder
  // to its new name. With --overwrite only f.txt is replaced: the file d and the link l stay,
  // hence status 1.
  const ExistingCase cases[] = {
      {nullptr, 1, before},
      {"--skip-existing", 0, before},
      {"--rename", 0,
       with({{"f (2).txt", "f new f\n"},
             {"d (2)", "d"},
             {"d (2)/in.txt", "f new in\n"},
             {"l (2)", "f new l\n"}})},
      {"--overwrite", 1, with({{"f.txt", "f new f\n"}})},
  };
  int number = 0;
  for (const ExistingCase &c : cases) {
    SCOPED_TRACE(c.option != nullptr ? c.option : "default");
    // Directly below the scratch folder, so that the link's ../victim leads to the file written
    // above.
    const std::string out = scratch / ("out" + std::to_string(++number));
    ASSERT_TRUE(MakeFolder(out));
    ASSERT_TRUE(WriteFile(out + "/f.txt", "old f\n") && WriteFile(out + "/d", "old d\n"));
    ASSERT_EQ(symlink("../victim", (out + "/l").c_str()), 0);
    std::vector<std::string> arguments = {archive, "-C", out};
    if (c.option != nullptr) arguments.insert(arguments.begin(), c.option);
    RunResult run = RunZelvorn(arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.error;
    EXPECT_EQ(Tree(out), c.tree);
    // Tree shows only the link itself, so writing through it would be noticed here: the file would
    // then hold the new text of l.
    EXPECT_EQ(ReadFile(scratch / "victim"), "victim\n");
    if (c.option != nullptr && std::string(c.option) == "--skip-existing") {
      EXPECT_NE(run.error.find("3 member(s) left out"), std::string::npos) << run.error;
    }
  }
}

// -c makes its folder only for an archive that needs one.
TEST(ZelvornOneFolder, SingleFolderSingleFileAndLoose) {
  ScratchFolder scratch;
  ASSERT_TRUE(MakeFolder(scratch / "src") && MakeFolder(scratch / "src/hello") &&
              MakeFolder(scratch / "src/other"));
  ASSERT_TRUE(WriteFile(scratch / "src/hello/a.txt", "a\n") &&
              WriteFile(scratch / "src/other/b.txt", "b\n") &&
              WriteFile(scratch / "src/one.txt", "1\n") &&
              WriteFile(scratch / "src/two.txt", "2\n"));
  // One folder named like its archive, one file, two loose files, and one folder whose name
  // differs from the archive's.
  const struct {
    const char *archive;
    const char *members;
  } archives[] = {{"hello.zip", "hello"},
                  {"single.zip", "one.txt"},
                  {"loose.zip", "one.txt two.txt"},
                  {"mixed.zip", "other"}};
  for (const auto &a : archives) {
    ASSERT_EQ(system(("cd '" + (scratch / "src") + "' && zip -qr '" + (scratch / a.archive) + "' " +
                      a.members)
                         .c_str()),
              0);
  }
  const std::string out = scratch / "out";
  RunResult run = RunZelvorn({"-c", "-C", out, scratch / "hello.zip", scratch / "single.zip",
                              scratch / "loose.zip", scratch / "mixed.zip"});
  EXPECT_EQ(run.exit_code, 0) << run.error;
  // hello.zip does not become hello/hello, and one.txt lands directly in the destination. The
  // other two get a folder named after the archive, mixed.zip because its folder is called other.
  // one.txt is in two archives but ends in two places, so the names do not collide.
  const std::map<std::string, std::string> expected = {
      {"hello", "d"}, {"hello/a.txt", "f a\n"},   {"one.txt", "f 1\n"},
      {"loose", "d"}, {"loose/one.txt", "f 1\n"}, {"loose/two.txt", "f 2\n"},
      {"mixed", "d"}, {"mixed/other", "d"},       {"mixed/other/b.txt", "f b\n"}};
  EXPECT_EQ(Tree(out), expected);
}

}  // namespace
