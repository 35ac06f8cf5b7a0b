/*
 * Cuts the whole line into words first, each remembering whether it stood in quotes, and then
 * compares them in order with the expected shape. A stray or unclosed quote fails the split before
 * any comparison, and a differing word count fails right after it. The caller's paths are written
 * at the very end, so a false answer leaves them as they were.
 */
#include "core/command_line.h"

#include <vector>

namespace archivers {
namespace {

struct Word {
  std::string text;
  bool quoted;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool SplitWords(std::string_view line, std::vector<Word>* words) {
  size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    // Tested after the blanks are skipped, so trailing blanks add no word and an empty line gives
    // none.
    if (i == line.size()) return true;
    Word word{{}, line[i] == '"'};
    if (word.quoted) {
      size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      word.text = line.substr(i + 1, close - i - 1);
      i = close + 1;
      // "a"b is no path: a quoted word ends at a blank or the end of the line.
      if (i < line.size() && !IsBlank(line[i])) return false;
    } else {
      size_t end = i;
      while (end < line.size() && !IsBlank(line[end])) {
        if (line[end] == '"') return false;
        ++end;
      }
      word.text = line.substr(i, end - i);
      i = end;
    }
    words->push_back(std::move(word));
  }
}

}  // namespace

bool ParseCommandLine(const char* line, std::initializer_list<std::string_view> shape,
                      ExtractPaths* paths) {
  if (line == nullptr) return false;
  std::vector<Word> words;
  if (!SplitWords(line, &words) || words.size() != shape.size()) return false;
  ExtractPaths result;
  size_t i = 0;
  for (std::string_view expected : shape) {
    const Word& word = words[i++];
    if (expected == kArchiveWord || expected == kDestinationWord) {
      // Two quotes with nothing between them do make a word, which is refused here.
      if (!word.quoted || word.text.empty()) return false;
      (expected == kArchiveWord ? result.archive : result.destination) = word.text;
    } else if (word.quoted || word.text != expected) {
      return false;
    }
  }
  std::string& dest = result.destination;
  while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
  *paths = std::move(result);
  return true;
}

}  // namespace archivers
