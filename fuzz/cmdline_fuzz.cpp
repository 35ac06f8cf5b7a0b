// The Win32 command-line splitter: no read past the line's end, and the arguments it
// gives, written back as a command line by the usual quoting rules, split to the same
// arguments again.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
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

// The splitter with less room than a line can need: nothing written past `storage_size`
// bytes or `capacity` pointers (both exactly allocated, so a write past them is caught),
// and what it stores is the whole answer cut short: whole arguments, the last one perhaps
// cut, every one ended within the storage.
void CheckBounded(const std::string &text, const std::vector<std::string> &whole,
                  size_t storage_size, int capacity) {
  std::vector<char> line(text.c_str(), text.c_str() + text.size() + 1);
  std::unique_ptr<char[]> storage(new char[storage_size]);
  std::unique_ptr<char *[]> pointers(new char *[capacity]);
  int count = SplitCommandLine(line.data(), storage.get(), storage_size, pointers.get(), capacity);
  FUZZ_CHECK(count >= 1 && count <= capacity && size_t(count) <= whole.size(),
             "%d arguments into %zu bytes and %d places for [%s]", count, storage_size, capacity,
             fuzz::Printable(text).c_str());
  const char *end = storage.get() + storage_size;
  for (int i = 0; i < count; ++i) {
    const char *argument = pointers[i];
    FUZZ_CHECK(argument >= storage.get() && argument < end &&
                   memchr(argument, '\0', end - argument) != nullptr,
               "argument %d outside its %zu bytes of storage for [%s]", i, storage_size,
               fuzz::Printable(text).c_str());
    std::string got = argument;
    bool last = i == count - 1;
    FUZZ_CHECK(last ? whole[i].compare(0, got.size(), got) == 0 : got == whole[i],
               "argument %d [%s] in %zu bytes, [%s] with room, for [%s]", i,
               fuzz::Printable(got).c_str(), storage_size, fuzz::Printable(whole[i]).c_str(),
               fuzz::Printable(text).c_str());
  }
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

  // strlen(line) + 1 bytes always suffice: more room gives the same answer.
  {
    std::vector<char> storage(4 * (text.size() + 1));
    std::vector<char *> pointers(2 * text.size() + 4);
    int count = SplitCommandLine(line.data(), storage.data(), storage.size(), pointers.data(),
                                 static_cast<int>(pointers.size()));
    std::vector<std::string> roomy(pointers.begin(), pointers.begin() + count);
    FUZZ_CHECK(roomy == arguments, "%d arguments with room to spare, %zu in strlen + 1 for [%s]",
               count, arguments.size(), fuzz::Printable(text).c_str());
  }
  // Less room cuts the answer short.
  const size_t room = text.size() + 1;
  const int places = static_cast<int>(arguments.size());
  for (size_t storage_size : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(8), room / 3,
                              room / 2, room - 1, room}) {
    if (storage_size < 1 || storage_size > room) continue;
    for (int capacity : {1, places - 1, places}) {
      if (capacity >= 1) CheckBounded(text, arguments, storage_size, capacity);
    }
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
