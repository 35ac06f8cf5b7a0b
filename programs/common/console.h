// console.h - what the three console programs share: arguments, texts and the prompt.
#ifndef PROGRAMS_COMMON_CONSOLE_H
#define PROGRAMS_COMMON_CONSOLE_H

#include <string>
#include <vector>

// The program's arguments, without its own name: split from the raw command line by
// the Win32 rules where the OS keeps one, otherwise as the shell gave them.
std::vector<std::string> ProgramArguments(int argc, char **argv);

// Splits a Win32 command line. The first element is the program's name, taken up to
// the first blank (or between the quotes that open the line); the rest are arguments.
std::vector<std::string> SplitCommandLine(const char *line);

// Prints one of the program's own Shift-JIS texts.
void PrintText(const char *text);
// Prints bytes that came from outside (an argument) exactly as they came.
void PrintBytes(const char *bytes);

// The title banner that every program opens with.
void PrintBanner();
// The closing prompt; returns once one character has been read (or input has ended).
void PrintClosingPromptAndWait();

#endif
