// console.h - what the three console programs share: arguments, texts, the prompt and
// the long options.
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

// The title banner that every program opens with.
void PrintBanner();
// The closing prompt and the wait for one key where the OS's programs do that; otherwise
// only the output is flushed.
void FinishOutput();

// Where long options are understood and one of `arguments` is --help or --version:
// prints `help` or the program's name and version, and answers 1 (the program then ends
// with status 0). Otherwise 0.
int HandleLongOptions(char **arguments, int count, const char *program, const Text &help);

#endif
