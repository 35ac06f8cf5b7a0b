// DllCheck's whole standard output for chosen sets of installed libraries, run as a copy
// beside the stand-in libraries.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

const char kHead[] = "Archiver SDK Library Sample Program\r\narclib console sample\r\n\r\n\r\n";
const char kTail[] = "\r\n\r\nPress any key to end";

// These repeat the program's own spelling, which can differ from the file's name: the ACE line
// says UnAceV2.Dll while the library copied is UnAceV2.dll.
const char kChromakey[] = "chromakey.dllが導入済みです Chromakey偽装の抽出が出来ます\r\n";
const char kLzh[] = "unlha32.dllが導入済みです LZH形式の解凍が出来ます\r\n";
const char kZip[] = "unzip32.dllが導入済みです ZIP形式の解凍が出来ます\r\n";
const char kCab[] = "cab32.dllが導入済みです CAB形式の解凍が出来ます\r\n";
const char kGca[] = "ungca32.dllが導入済みです GCA形式の解凍が出来ます\r\n";
const char kIsh[] = "Ish32.dllが導入済みです ISH形式の復号化が出来ます\r\n";
const char kAce[] = "UnAceV2.Dllが導入済みです ACE形式の解凍が出来ます\r\n";
// One line stands for two libraries: either alone produces it, and with both installed it still
// appears once.
const char kRar[] = "unrar.dll または、unrar32.dllが導入済みです RAR形式の解凍が出来ます\r\n";
const char kYz1[] = "yz1.dllが導入済みです YZ1形式の解凍が出来ます\r\n";
const char kTar[] = "tar32.dllが導入済みです TAR形式の解凍が出来ます\r\n";

// (built name, name on disk) pairs.
using Renamed = std::vector<std::pair<std::string, std::string>>;

// For cases where the library keeps its built name on disk.
Renamed SameNames(const std::vector<std::string> &names) {
  Renamed pairs;
  for (const std::string &name : names) pairs.emplace_back(name, name);
  return pairs;
}

const std::vector<std::string> &kAllLibraries = ArchiverLibraries();

// Runs a copy of DllCheck with `libraries` beside it.
RunResult RunDllCheck(const Renamed &libraries, const std::vector<std::string> &arguments = {},
                      const std::string &input = "") {
  // Lives until the program has finished and its output is captured, then goes with the libraries
  // in it.
  ScratchFolder folder;
  std::string program = folder / ExecutableName("DllCheck");
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value; after a failed copy the run still goes ahead.
  EXPECT_TRUE(CopyFileTo(JoinPath(BinFolder(), ExecutableName("DllCheck")), program));
  for (const auto &library : libraries) {
    // Fetched under the built name, stored under the name the case asks for.
    EXPECT_TRUE(CopyFileTo(FakesFolder("all") + library.first, folder / library.second))
        << library.first;
  }
  return RunProgram(program, arguments, input);
}

}  // namespace

TEST(DllCheck, WholeOutputForInstalledSets) {
  // Expected lines follow the program's fixed order, not the order of installation: the mixed-case
  // set lists TAR32.DLL first, yet its line comes last. That set also shows that letter case on
  // disk does not matter.
  const struct {
    const char *label;
    Renamed installed;
    std::string lines;
  } kCases[] = {
      {"none", {}, ""},
      {"all", SameNames(kAllLibraries),
       std::string(kChromakey) + kLzh + kZip + kCab + kGca + kIsh + kAce + kRar + kYz1 + kTar},
      {"only Unrar32.dll", SameNames({"Unrar32.dll"}), kRar},
      {"only Unrar.dll", SameNames({"Unrar.dll"}), kRar},
      // ACE before RAR, though RAR's bit is the lower one.
      {"ACE and RAR", SameNames({"Unrar.dll", "UnAceV2.dll"}), std::string(kAce) + kRar},
      {"all but chromakey.dll and tar32.dll",
       SameNames({"unlha32.dll", "unzip32.dll", "cab32.dll", "UnGCA32.dll", "Ish32.dll",
                  "UnAceV2.dll", "Unrar32.dll", "Yz1.dll"}),
       std::string(kLzh) + kZip + kCab + kGca + kIsh + kAce + kRar + kYz1},
      {"mixed-case names",
       {{"tar32.dll", "TAR32.DLL"},
        {"Unrar32.dll", "unrar32.DLL"},
        {"UnAceV2.dll", "UnAceV2.Dll"},
        {"UnGCA32.dll", "ungca32.dll"},
        {"unlha32.dll", "UNLHA32.DLL"},
        {"chromakey.dll", "ChromaKey.Dll"}},
       std::string(kChromakey) + kLzh + kGca + kAce + kRar + kTar},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    RunResult run = RunDllCheck(c.installed);
    EXPECT_EQ(run.exit_code, 0);
    // With nothing installed the lines are empty, so the head runs straight into the tail.
    EXPECT_EQ(run.output, kHead + c.lines + kTail);
  }
}

TEST(DllCheck, IgnoresArgumentsAndExitsZeroWhateverTheInput) {
  const std::string expected = std::string(kHead) + kLzh + kTail;
  // The program ends by asking for a key, so these cover no input at all, a single character, a
  // bare line end and more than one character.
  for (const char *input : {"", "x", "\r\n", "more than one character\n"}) {
    SCOPED_TRACE(input);
    // archive.lzh is never created; the output must be the same as without arguments.
    RunResult run = RunDllCheck(SameNames({"unlha32.dll"}), {"-c", "archive.lzh"}, input);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, expected);
  }
}
