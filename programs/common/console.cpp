// console.cpp - arguments, texts, the closing prompt and the long options of the console
// programs.
#include "programs/common/console.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "arclib/platform.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Collects the bytes of one argument in a bounded buffer.
struct ArgumentWriter {
  char *out;
  size_t room;  // bytes left, the terminator's included
  void Put(char c) {
    if (room > 1) {
      *out++ = c;
      --room;
    }
  }
  void Repeat(char c, size_t count) {
    for (size_t i = 0; i < count; ++i) Put(c);
  }
};

// Reads one argument from `p`, which stands on its first byte; returns where it ended.
const char *ReadArgument(const char *p, ArgumentWriter *argument) {
  bool quoted = false;
  while (*p != '\0' && (quoted || !IsBlank(*p))) {
    if (*p == '\\') {
      const char *run = p;
      while (*p == '\\') ++p;
      size_t count = static_cast<size_t>(p - run);
      if (*p != '"') {
        argument->Repeat('\\', count);
        continue;
      }
      // Before a quote each pair gives one backslash; an odd one makes it literal.
      argument->Repeat('\\', count / 2);
      if (count % 2 == 1) {
        argument->Put('"');
        ++p;
      }
    } else if (*p == '"') {
      if (quoted && p[1] == '"') {
        argument->Put('"');
        quoted = false;
        p += 2;
      } else {
        quoted = !quoted;
        ++p;
      }
    } else if (IsLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0') {
      argument->Put(*p++);
      argument->Put(*p++);
    } else {
      argument->Put(*p++);
    }
  }
  return p;
}

// Asked once: the programs print several texts per file they handle.
int OutputIsConsole() {
  static int console = -1;
  if (console < 0) console = ArcOsIsConsole(1) != 0;
  return console;
}

}  // namespace

int SplitCommandLine(const char *line, char *storage, size_t storage_size, char **arguments,
                     int capacity) {
  if (storage_size == 0 || capacity <= 0) return 0;
  ArgumentWriter writer{storage, storage_size};
  const char *p = line;
  int count = 0;
  arguments[count++] = writer.out;
  if (*p == '"') {
    for (++p; *p != '\0' && *p != '"'; ++p) writer.Put(*p);
    if (*p == '"') ++p;
  }
  for (; *p != '\0' && !IsBlank(*p); ++p) writer.Put(*p);
  for (;;) {
    *writer.out = '\0';
    if (writer.room <= 1) break;
    ++writer.out;
    --writer.room;
    while (IsBlank(*p)) ++p;
    if (*p == '\0' || count == capacity) break;
    arguments[count++] = writer.out;
    p = ReadArgument(p, &writer);
  }
  return count;
}

char **ProgramArguments(int argc, char **argv, int *count) {
  const char *line = ArcOsRawCommandLine();
  if (line == nullptr) {
    *count = argc > 0 ? argc - 1 : 0;
    return argv + (argc > 0 ? 1 : 0);
  }
  // No argument is longer than its text, and each takes at least one byte of it.
  size_t length = strlen(line);
  char *storage = static_cast<char *>(malloc(length + 1));
  char **arguments = static_cast<char **>(malloc((length + 2) * sizeof(char *)));
  if (storage == nullptr || arguments == nullptr) {
    free(storage);
    free(arguments);
    *count = 0;
    return argv;
  }
  int split = SplitCommandLine(line, storage, length + 1, arguments, static_cast<int>(length + 2));
  *count = split > 0 ? split - 1 : 0;
  return arguments + 1;
}

const ArcOsConsoleStyle &Style() {
  static ArcOsConsoleStyle style;
  static bool known = false;
  if (!known) {
    ArcOsGetConsoleStyle(&style);
    known = true;
  }
  return style;
}

const char *Say(const Text &text) { return Style().english ? text.english : text.japanese; }

void PrintText(const char *text) { ArcOsWriteConsole(1, text, 1, OutputIsConsole()); }

void PrintText(const Text &text) { PrintText(Say(text)); }

void PrintBytes(const char *bytes) { ArcOsWriteConsole(1, bytes, 0, OutputIsConsole()); }

void PrintErrorText(const char *text) { ArcOsWriteConsole(2, text, 1, 1); }

void PrintErrorBytes(const char *bytes) { ArcOsWriteConsole(2, bytes, 0, 1); }

void PrintBanner() {
  PrintText("Archiver SDK Library Sample Program\n");
  PrintText("arclib console sample\n\n\n");
}

void FinishOutput() {
  if (Style().closing_prompt) {
    PrintText("\n\nPress any key to end");
    fflush(stdout);
    getchar();
  }
  fflush(stdout);
}

int HandleLongOptions(char **arguments, int count, const char *program, const Text &help) {
  if (!Style().long_options) return 0;
  for (int i = 0; i < count; ++i) {
    if (strcmp(arguments[i], "--help") == 0) {
      PrintText(help);
      fflush(stdout);
      return 1;
    }
    if (strcmp(arguments[i], "--version") == 0) {
      PrintText(program);
      PrintText(" (arclib) " ARCLIB_VERSION "\n");
      fflush(stdout);
      return 1;
    }
  }
  return 0;
}
