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

// Standard output is flushed first, so that the two streams keep their order when they
// go to one file or pipe.
void PrintErrorText(const char *text) {
  fflush(stdout);
  ArcOsWriteConsole(2, text, 1, 1);
}

void PrintErrorBytes(const char *bytes) {
  fflush(stdout);
  // Names come from the archive or the command line: a control character among them shows
  // as '?', so that it cannot move the cursor or retitle the window.
  char *shown = strdup(bytes);
  if (shown == nullptr) return;
  for (char *c = shown; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = '?';
  }
  ArcOsWriteConsole(2, shown, 0, 1);
  free(shown);
}

void PrintBanner() {
  PrintText("Archiver SDK Library Sample Program\n");
  PrintText("arclib console sample\n");
  if (!Style().shell_habits) PrintText("\n\n");
}

void FinishOutput() {
  if (Style().closing_prompt) {
    PrintText("\n\nPress any key to end");
    fflush(stdout);
    getchar();
  }
  fflush(stdout);
}

namespace {

bool HoldsBlankOrQuote(const char *text) { return strpbrk(text, " \t\"") != nullptr; }

const OptionRow kCommonRows[] = {
    {'h', "help", 0, OPTION_HELP},
    {0, "version", 0, OPTION_VERSION},
};

const OptionRow *FindRow(const OptionRow *rows, int row_count, char letter, const char *name,
                         size_t name_length) {
  for (int pass = 0; pass < 2; ++pass) {
    const OptionRow *table = pass == 0 ? rows : kCommonRows;
    int size = pass == 0 ? row_count : static_cast<int>(sizeof kCommonRows / sizeof *kCommonRows);
    for (int i = 0; i < size; ++i) {
      const OptionRow &row = table[i];
      if (letter != 0 ? row.letter == letter
                      : row.name != nullptr && strlen(row.name) == name_length &&
                            strncmp(row.name, name, name_length) == 0) {
        return &row;
      }
    }
  }
  return nullptr;
}

const Text kUnknownOption = {"知らないオプションです", "unknown option"};
const Text kMissingValue = {"オプションに値がありません", "option requires a value"};
const Text kNoValue = {"オプションは値を取りません", "option takes no value"};

// One -x... argument: its letters, the last of which may take the rest or the next
// argument as its value. Answers how many arguments it used, 0 on a usage error.
int ParseLetters(char **arguments, int at, int count, const OptionRow *rows, int row_count,
                 const char *program, CommandLine *line) {
  const char *p = arguments[at] + 1;
  for (; *p != '\0'; ++p) {
    const OptionRow *row = FindRow(rows, row_count, *p, nullptr, 0);
    char shown[3] = {'-', *p, '\0'};
    if (row == nullptr) {
      ReportUsageError(program, kUnknownOption, shown);
      return 0;
    }
    GivenOption &given = line->options[line->option_count++];
    given = {row->id, nullptr};
    if (!row->takes_value) continue;
    if (p[1] != '\0') {
      given.value = p + 1;
      return 1;
    }
    if (at + 1 >= count) {
      ReportUsageError(program, kMissingValue, shown);
      return 0;
    }
    given.value = arguments[at + 1];
    return 2;
  }
  return 1;
}

// One --name[=value] argument, as ParseLetters answers.
int ParseLong(char **arguments, int at, int count, const OptionRow *rows, int row_count,
              const char *program, CommandLine *line) {
  const char *name = arguments[at] + 2;
  const char *equals = strchr(name, '=');
  size_t length = equals != nullptr ? static_cast<size_t>(equals - name) : strlen(name);
  const OptionRow *row = FindRow(rows, row_count, 0, name, length);
  if (row == nullptr) {
    ReportUsageError(program, kUnknownOption, arguments[at]);
    return 0;
  }
  GivenOption &given = line->options[line->option_count++];
  given = {row->id, nullptr};
  if (!row->takes_value) {
    if (equals == nullptr) return 1;
    ReportUsageError(program, kNoValue, arguments[at]);
    return 0;
  }
  if (equals != nullptr) {
    given.value = equals + 1;
    return 1;
  }
  if (at + 1 >= count) {
    ReportUsageError(program, kMissingValue, arguments[at]);
    return 0;
  }
  given.value = arguments[at + 1];
  return 2;
}

}  // namespace

void ReportUsageError(const char *program, const Text &what, const char *detail) {
  PrintErrorText(program);
  PrintErrorText(": ");
  PrintErrorText(Say(what));
  if (detail != nullptr) {
    PrintErrorText(": ");
    PrintErrorBytes(detail);
  }
  PrintErrorText("\n");
  PrintErrorText(Say({"詳しくは '", "Try '"}));
  PrintErrorText(program);
  PrintErrorText(Say({" --help' を見てください。\n", " --help' for more information.\n"}));
}

int ParseCommandLine(char **arguments, int count, const OptionRow *rows, int row_count,
                     const char *program, CommandLine *line) {
  // Each argument gives at most one operand, and at most as many options as it has bytes.
  size_t option_room = 1;
  for (int i = 0; i < count; ++i) option_room += strlen(arguments[i]);
  // Kept here as well, so that they stay reachable until the program ends.
  static GivenOption *options_kept;
  static char **operands_kept;
  free(options_kept);
  free(operands_kept);
  line->options = options_kept =
      static_cast<GivenOption *>(malloc(option_room * sizeof(GivenOption)));
  line->operands = operands_kept =
      static_cast<char **>(malloc((static_cast<size_t>(count) + 1) * sizeof(char *)));
  line->option_count = 0;
  line->operand_count = 0;
  if (line->options == nullptr || line->operands == nullptr) return 0;
  bool options_end = !Style().shell_habits;
  for (int i = 0; i < count;) {
    char *argument = arguments[i];
    bool option =
        !options_end && argument[0] == '-' && argument[1] != '\0' && !HoldsBlankOrQuote(argument);
    if (!option) {
      line->operands[line->operand_count++] = argument;
      ++i;
      continue;
    }
    if (strcmp(argument, "--") == 0) {
      options_end = true;
      ++i;
      continue;
    }
    int used = argument[1] == '-'
                   ? ParseLong(arguments, i, count, rows, row_count, program, line)
                   : ParseLetters(arguments, i, count, rows, row_count, program, line);
    if (used == 0) return 0;
    i += used;
  }
  return 1;
}

int HandleHelpAndVersion(const CommandLine &line, const char *program, const Text &help) {
  for (int i = 0; i < line.option_count; ++i) {
    if (line.options[i].id == OPTION_HELP) {
      PrintText(help);
      fflush(stdout);
      return 1;
    }
    if (line.options[i].id == OPTION_VERSION) {
      PrintText(program);
      PrintText(" (arclib) " ARCLIB_VERSION "\n");
      PrintBanner();
      fflush(stdout);
      return 1;
    }
  }
  return 0;
}

int StartShellTool(char **arguments, int count, const OptionRow *rows, int row_count,
                   const char *program, const Text &help, CommandLine *line) {
  if (!ParseCommandLine(arguments, count, rows, row_count, program, line)) return EXIT_USAGE;
  return HandleHelpAndVersion(*line, program, help) ? 0 : -1;
}
