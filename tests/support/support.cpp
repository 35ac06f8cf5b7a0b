// support.cpp - the parts of the test support that are the same on every OS.
#include "support.h"

std::string FixturePath(const std::string &name) { return JoinPath(ARCLIB_FIXTURES, name); }

std::string BinFolder() { return ARCLIB_BIN_DIR; }

std::string FakesFolder(const std::string &variant) {
  return JoinPath(JoinPath(ARCLIB_FAKES_DIR, variant), "");
}

std::string JoinPath(const std::string &folder, const std::string &name) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
  return folder + kSeparator + name;
}
