// console.h - what the three console programs share: arguments, texts and the prompt.
// Plain C calls only, so that the programs need nothing of the C++ runtime and start fast.
#ifndef PROGRAMS_COMMON_CONSOLE_H
#define PROGRAMS_COMMON_CONSOLE_H

#include <stddef.h>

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

// Prints one of the program's own Shift-JIS texts.
void PrintText(const char *text);
// Prints bytes that came from outside (an argument) exactly as they came.
void PrintBytes(const char *bytes);

// The title banner that every program opens with.
void PrintBanner();
// The closing prompt; returns once one character has been read (or input has ended).
void PrintClosingPromptAndWait();

#endif
