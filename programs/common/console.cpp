// console.cpp - arguments, texts and the closing prompt of the console programs.
#include "programs/common/console.h"

#include <stdio.h>

#include "arclib/platform.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Reads one argument from `p`, which stands on its first byte; returns where it ended.
const char *ReadArgument(const char *p, std::string *argument) {
  bool quoted = false;
  while (*p != '\0' && (quoted || !IsBlank(*p))) {
    if (*p == '\\') {
      const char *run = p;
      while (*p == '\\') ++p;
      size_t count = static_cast<size_t>(p - run);
      if (*p != '"') {
        argument->append(count, '\\');
        continue;
      }
      // Before a quote each pair gives one backslash; an odd one makes it literal.
      argument->append(count / 2, '\\');
      if (count % 2 == 1) {
        argument->push_back('"');
        ++p;
      }
    } else if (*p == '"') {
      if (quoted && p[1] == '"') {
        argument->push_back('"');
        quoted = false;
        p += 2;
      } else {
        quoted = !quoted;
        ++p;
      }
    } else if (IsLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0') {
      argument->append(p, 2);
      p += 2;
    } else {
      argument->push_back(*p++);
    }
  }
  return p;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const char *line) {
  std::vector<std::string> arguments;
  const char *p = line;
  std::string name;
  if (*p == '"') {
    for (++p; *p != '\0' && *p != '"'; ++p) name.push_back(*p);
    if (*p == '"') ++p;
  }
  for (; *p != '\0' && !IsBlank(*p); ++p) name.push_back(*p);
  arguments.push_back(name);
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') break;
    std::string argument;
    p = ReadArgument(p, &argument);
    arguments.push_back(argument);
  }
  return arguments;
}

std::vector<std::string> ProgramArguments(int argc, char **argv) {
  std::vector<std::string> arguments;
  if (const char *line = ArcOsRawCommandLine()) {
    arguments = SplitCommandLine(line);
  } else {
    arguments.assign(argv, argv + argc);
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

namespace {

// Asked once: the programs print several texts per file they handle.
bool OutputIsConsole() {
  static const bool console = ArcOsIsConsole(1) != 0;
  return console;
}

}  // namespace

void PrintText(const char *text) { ArcOsWriteConsole(1, text, 1, OutputIsConsole()); }

void PrintBytes(const char *bytes) { ArcOsWriteConsole(1, bytes, 0, OutputIsConsole()); }

void PrintBanner() {
  PrintText("Archiver SDK Library Sample Program\n");
  PrintText("arclib console sample\n\n\n");
}

void PrintClosingPromptAndWait() {
  PrintText("\n\nPress any key to end");
  fflush(stdout);
  getchar();
}
