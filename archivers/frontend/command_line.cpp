// The C face of the core's command-line parser; nothing of it throws past this file.
#include "frontend/command_line.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_line.h"

namespace {

// Translates the shape's path markers into the core's words, runs the core parser on shapes of
// three or four words, and copies the paths out; a failure, exceptions included, becomes 0.
bool CopyOut(const std::string& text, char* out, size_t size) {
  if (text.size() >= size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

extern "C" int frontend_parse_command_line(const char* line, const char* const* shape,
                                           char* archive, size_t archive_size, char* destination,
                                           size_t destination_size) {
  try {
    std::vector<std::string_view> words;
    for (const char* const* word = shape; *word != nullptr; ++word) {
      // Views compare by content, not by pointer, and borrow the shape's characters.
      std::string_view text = *word;
      if (text == FRONTEND_ARCHIVE_WORD) text = archivers::kArchiveWord;
      if (text == FRONTEND_DESTINATION_WORD) text = archivers::kDestinationWord;
      words.push_back(text);
    }
    // The parser takes an initializer list; every shape has at most four words.
    archivers::ExtractPaths paths;
    bool parsed = false;
    // An initializer list has its length fixed where it is written, so each word count needs its
    // own call; two or five words give 0.
    switch (words.size()) {
      case 3:
        parsed = archivers::ParseCommandLine(line, {words[0], words[1], words[2]}, &paths);
        break;
      case 4:
        parsed =
            archivers::ParseCommandLine(line, {words[0], words[1], words[2], words[3]}, &paths);
        break;
      default:
        return 0;
    }
    // When only the destination does not fit, the result is 0 though archive is already filled.
    return parsed && CopyOut(paths.archive, archive, archive_size) &&
           CopyOut(paths.destination, destination, destination_size);
  } catch (...) {
    return 0;
  }
}
