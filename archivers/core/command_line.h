// command_line.h - the one command-line shape each entry point accepts.
#ifndef ARCHIVERS_CORE_COMMAND_LINE_H
#define ARCHIVERS_CORE_COMMAND_LINE_H

#include <initializer_list>
#include <string>
#include <string_view>

namespace archivers {

// In a shape, these stand for a double-quoted, non-empty path; any other word must appear
// unquoted and exactly as written.
inline constexpr std::string_view kArchiveWord =
    "\x01"
    "archive";
inline constexpr std::string_view kDestinationWord =
    "\x01"
    "destination";

struct ExtractPaths {
  std::string archive;
  std::string destination;  // trailing '/' removed, but "/" stays "/"
};

// Matches `line` against `shape`, e.g. {"x", kArchiveWord, kDestinationWord}. Words are
// separated by runs of blanks or tabs. Paths are taken byte for byte between the quotes
// (there is no escape: '\' is an ordinary byte here). Returns false on any other shape.
bool ParseCommandLine(const char* line, std::initializer_list<std::string_view> shape,
                      ExtractPaths* paths);

}  // namespace archivers

#endif
