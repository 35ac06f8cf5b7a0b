// console.h - what the three console programs share: arguments, texts, the prompt and
// the options of a shell tool.
// Plain C calls only, so that the programs need nothing of the C++ runtime and start fast.
#ifndef PROGRAMS_COMMON_CONSOLE_H
#define PROGRAMS_COMMON_CONSOLE_H

#include <stddef.h>

#include "arclib/platform.h"

// The program's arguments, without its own name, and their number in `count`: split from
// the raw command line by the Win32 rules where the OS keeps one, otherwise as the shell
// gave them. They last until the program ends.
char **ProgramArguments(int argc, char **argv, int *count);

// Splits a Win32 command line: the program's name first, taken up to the first blank
// (or between the quotes that open the line), then the arguments. Their bytes, each
// NUL-terminated, go to `storage` of `storage_size` bytes (strlen(line) + 1 always
// suffice: no argument is longer than its text) and pointers to them to `arguments`,
// which has room for `capacity`. Returns how many were stored.
int SplitCommandLine(const char *line, char *storage, size_t storage_size, char **arguments,
                     int capacity);

// One of the programs' own texts in both languages (Shift-JIS once compiled).
struct Text {
  const char *japanese;
  const char *english;
};

// The one of the two that this OS and locale want.
const char *Say(const Text &text);

// Prints one of the program's own Shift-JIS texts.
void PrintText(const char *text);
void PrintText(const Text &text);
// Prints bytes that came from outside (an argument) exactly as they came.
void PrintBytes(const char *bytes);
// The same on standard error.
void PrintErrorText(const char *text);
void PrintErrorBytes(const char *bytes);

// How this OS's programs talk (language, prompt, long options, explanations).
const ArcOsConsoleStyle &Style();

// The title banner that every program opens with where the OS's programs do that, and
// that a shell tool prints only when asked (-v, --version).
void PrintBanner();
// The closing prompt and the wait for one key where the OS's programs do that; otherwise
// only the output is flushed.
void FinishOutput();

// Exit statuses of a shell tool.
#define EXIT_USAGE 2

// One option a program takes: `-letter` and/or `--name` (either may be 0), with a value
// (`-C DIR`, `-CDIR`, `--directory=DIR`, `--directory DIR`) when `takes_value`.
struct OptionRow {
  char letter;
  const char *name;
  int takes_value;
  int id;
};

// An option as given on the command line.
struct GivenOption {
  int id;
  const char *value;  // nullptr for an option without one
};

// The command line of a shell tool: the options in their order and the other arguments
// (operands). Both arrays last until the program ends.
struct CommandLine {
  GivenOption *options;
  int option_count;
  char **operands;
  int operand_count;
};

// The ids of the options every program takes.
#define OPTION_HELP (-1)
#define OPTION_VERSION (-2)

// Splits `arguments` by the habits of a shell tool: options anywhere, letters bundled
// (`-cq`), `--` ends them, a lone `-` and an argument that holds a blank or a double quote
// are operands. -h/--help and --version are known to every program. Where the OS's
// programs take no options (Style().shell_habits 0) every argument is an operand. A
// usage error (an unknown option, a missing value) is reported on standard error with a
// pointer to --help, and answers 0.
int ParseCommandLine(char **arguments, int count, const OptionRow *rows, int row_count,
                     const char *program, CommandLine *line);

// Handles -h/--help (prints `help`) and --version (prints the version line and the
// banner) among the parsed options: 1 when one was handled and the program ends with
// status 0, otherwise 0.
int HandleHelpAndVersion(const CommandLine &line, const char *program, const Text &help);

// What every shell tool starts with: ParseCommandLine, then HandleHelpAndVersion. -1 when
// the program goes on with `line`; otherwise its exit status (0 after the help or the
// version, EXIT_USAGE after a usage error).
int StartShellTool(char **arguments, int count, const OptionRow *rows, int row_count,
                   const char *program, const Text &help, CommandLine *line);

// Reports a usage error of `program`: "program: `what`" and the pointer to --help, on
// standard error.
void ReportUsageError(const char *program, const Text &what, const char *detail);

#endif
