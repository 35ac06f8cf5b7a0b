// The Win32 command-line splitter: no read past the line's end, and the arguments it
// gives, written back as a command line by the usual quoting rules, split to the same
// arguments again.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tests/support/split.h"

namespace {

bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Whether the argument's last byte is a lead byte with no trail: the splitter only makes
// one at the very end of the line, and no quoting can put a closing quote after it.
bool EndsInLoneLead(const std::string &argument) {
  bool lone = false;
  for (size_t i = 0; i < argument.size(); ++i) {
    lone = false;
    if (IsLeadByte(static_cast<unsigned char>(argument[i]))) {
      if (i + 1 == argument.size()) lone = true;
      ++i;
    }
  }
  return lone;
}

// Quotes one argument so that the splitter gives it back; a lead byte and the byte after
// it are copied as one character, as the splitter takes them.
std::string Quote(const std::string &argument) {
  bool needs_quotes = argument.empty() || argument.find_first_of(" \t\"") != std::string::npos;
  std::string quoted = needs_quotes ? "\"" : "";
  size_t backslashes = 0;
  for (size_t i = 0; i < argument.size(); ++i) {
    char c = argument[i];
    if (IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < argument.size()) {
      quoted.append(argument, i, 2);
      ++i;
      backslashes = 0;
    } else if (c == '\\') {
      quoted += c;
      ++backslashes;
    } else if (c == '"') {
      quoted.append(backslashes + 1, '\\');
      quoted += c;
      backslashes = 0;
    } else {
      quoted += c;
      backslashes = 0;
    }
  }
  if (needs_quotes) quoted.append(backslashes, '\\').append("\"");
  return quoted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text.resize(strnlen(text.c_str(), text.size()));
  // The line in a buffer of exactly its size, so that a read past the end is caught.
  std::vector<char> line(text.c_str(), text.c_str() + text.size() + 1);
  std::vector<std::string> arguments = SplitToList(line.data());

  FUZZ_CHECK(!arguments.empty(), "no program name for [%s]", fuzz::Printable(text).c_str());
  size_t total = 0;
  for (const std::string &argument : arguments) {
    FUZZ_CHECK(argument.find('\0') == std::string::npos, "an argument holds a NUL");
    total += argument.size();
  }
  FUZZ_CHECK(total <= text.size(), "%zu bytes of arguments from a line of %zu", total, text.size());
  for (size_t i = 1; i < arguments.size(); ++i) {
    FUZZ_CHECK(!arguments[i].empty() || text.find('"') != std::string::npos,
               "an empty argument without a quote in [%s]", fuzz::Printable(text).c_str());
  }

  if (arguments.size() > 1 && EndsInLoneLead(arguments.back()) &&
      Quote(arguments.back()) != arguments.back()) {
    return 0;
  }
  std::string again = "prog";
  for (size_t i = 1; i < arguments.size(); ++i) again += " " + Quote(arguments[i]);
  std::vector<std::string> split = SplitToList(again.c_str());
  FUZZ_CHECK(split.size() == arguments.size(), "[%s] gave %zu arguments, requoted [%s] %zu",
             fuzz::Printable(text).c_str(), arguments.size(), fuzz::Printable(again).c_str(),
             split.size());
  for (size_t i = 1; i < arguments.size(); ++i) {
    FUZZ_CHECK(split[i] == arguments[i], "argument %zu [%s] came back as [%s] from [%s]", i,
               fuzz::Printable(arguments[i]).c_str(), fuzz::Printable(split[i]).c_str(),
               fuzz::Printable(again).c_str());
  }
  return 0;
}
