// split.h - the command-line splitter's answer as a list, for tests and fuzzing.
#ifndef TESTS_SUPPORT_SPLIT_H
#define TESTS_SUPPORT_SPLIT_H

#include <string.h>

#include <string>
#include <vector>

#include "programs/common/console.h"

inline std::vector<std::string> SplitToList(const char *line) {
  std::vector<char> storage(strlen(line) + 1);
  std::vector<char *> arguments(strlen(line) + 2);
  int count = SplitCommandLine(line, storage.data(), storage.size(), arguments.data(),
                               static_cast<int>(arguments.size()));
  return std::vector<std::string>(arguments.begin(), arguments.begin() + count);
}

#endif
