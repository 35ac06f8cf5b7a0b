// support.cpp - the parts of the test support that are the same on every OS.
#include "support.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>

// The archives live beside the repository, in ../shared. Without them, a test that asks
// for one prints this line once, which ctest counts as a skip (SKIP_REGULAR_EXPRESSION);
// lists of cases made before any test runs stay silent.
std::string FixturePath(const std::string &name) {
  static const bool present = FolderExists(ARCLIB_FIXTURES);
  static std::atomic<bool> said{false};
  if (!present && testing::UnitTest::GetInstance()->current_test_info() != nullptr &&
      !said.exchange(true)) {
    printf("the shared test archives are absent: %s\n", ARCLIB_FIXTURES);
    fflush(stdout);
  }
  return JoinPath(ARCLIB_FIXTURES, name);
}

std::string BinFolder() { return ARCLIB_BIN_DIR; }

std::string TestsFolder() { return JoinPath(JoinPath(BinFolder(), ".."), "tests"); }

const std::vector<std::string> &ArchiverLibraries() {
  static const std::vector<std::string> names = {
      "chromakey.dll", "unlha32.dll", "unzip32.dll", "cab32.dll", "UnGCA32.dll", "Ish32.dll",
      "UnAceV2.dll",   "Unrar32.dll", "Unrar.dll",   "Yz1.dll",   "tar32.dll"};
  return names;
}

std::string FakesFolder(const std::string &variant) {
  return JoinPath(JoinPath(ARCLIB_FAKES_DIR, variant), "");
}

std::string JoinPath(const std::string &folder, const std::string &name) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
  return folder + kSeparator + name;
}
