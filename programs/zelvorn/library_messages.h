// library_messages.h - the archiver libraries' messages in the user's language.
#ifndef PROGRAMS_ZELVORN_LIBRARY_MESSAGES_H
#define PROGRAMS_ZELVORN_LIBRARY_MESSAGES_H

// Prints `message`, a library's message, on standard error: under Japanese texts its
// leading phrase in Japanese where it is one the libraries shipped here write, and the
// rest (names, numbers, a reader's own words) as its bytes are.
void PrintLibraryMessage(const char *message);

#endif
