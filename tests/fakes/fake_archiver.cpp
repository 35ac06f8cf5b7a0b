// fake_archiver.cpp - a stand-in archiver library that records each call it receives.
//
// Built under every archiver library name (FAKE_LIBRARY) and in two variants: one that
// exports every entry point, and one (FAKE_NO_ENTRIES) that exports none. Each load is
// logged to ARCLIB_FAKE_LOAD_LOG (see RecordLoad). Each call appends one line to the file
// named by ARCLIB_FAKE_LOG:
//   library|entry|argument|argument|...
// Results come from the environment, so that one build serves every case:
//   ARCLIB_FAKE_RESULT       result of the command-line entries, ACEExtract and
//                            RARProcessFile (default 0)
//   ARCLIB_FAKE_CHROMAKEY    result of the Chromakey entry (default 1)
//   ARCLIB_FAKE_OPEN_RESULT  open result RAROpenArchive reports (default 0)
//   ARCLIB_FAKE_OPEN_HANDLE  0 makes RAROpenArchive return no handle (default 1)
//   ARCLIB_FAKE_MESSAGE      written into a command-line entry's output buffer, if any
//                            ("*" fills all of it, without a terminator)
//   ARCLIB_FAKE_MEMBERS      UnlhaWithOptions, the one extension entry point, reports this
//                            many members "m1", "m2"... with the progress of 1 MiB each
//   ARCLIB_FAKE_MEMBER_MS    and waits this long after each (default 0)
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "arclib/archiver_abi.h"

// Plain C only: a library that loads a C++ runtime of its own keeps a thread-local slot
// per load on Win32, and tests load these thousands of times.

#ifndef FAKE_EXPORT
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

// Each load appends the library's name as one line to the file named by
// ARCLIB_FAKE_LOAD_LOG, so that a test can count how often a request loads it.
__attribute__((constructor)) static void RecordLoad(void) {
  const char *log = getenv("ARCLIB_FAKE_LOAD_LOG");
  if (log == nullptr || log[0] == '\0') return;
  if (FILE *file = fopen(log, "ab")) {
    fputs(FAKE_LIBRARY "\n", file);
    fclose(file);
  }
}

#ifdef FAKE_NO_ENTRIES
extern "C" FAKE_EXPORT int FakeArchiverHasNoEntries(void) { return 1; }
#else
namespace {

int Setting(const char *name, int fallback) {
  const char *value = getenv(name);
  return value != nullptr && value[0] != '\0' ? static_cast<int>(strtol(value, nullptr, 0))
                                              : fallback;
}

const char *Text(const char *text) { return text == nullptr ? "null" : text; }

const char *Pointer(const void *pointer) { return pointer == nullptr ? "null" : "buffer"; }

// The window as the log shows it: "null" or its value in hexadecimal.
struct WindowText {
  char text[32];
  explicit WindowText(ArcWindow window) {
    if (window == nullptr) {
      snprintf(text, sizeof text, "null");
    } else {
      snprintf(text, sizeof text, "%#llx",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    }
  }
};

bool AllZero(const uint8_t *bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Appends "library|entry|" and the formatted arguments as one line to the log.
__attribute__((format(printf, 2, 3))) void Record(const char *entry, const char *format, ...) {
  const char *log = getenv("ARCLIB_FAKE_LOG");
  if (log == nullptr || log[0] == '\0') return;
  char line[4096];
  int used = snprintf(line, sizeof line, "%s|%s|", FAKE_LIBRARY, entry);
  va_list arguments;
  va_start(arguments, format);
  if (used > 0 && static_cast<size_t>(used) < sizeof line) {
    vsnprintf(line + used, sizeof line - used, format, arguments);
  }
  va_end(arguments);
  size_t length = strnlen(line, sizeof line - 2);
  line[length++] = '\n';
  if (FILE *file = fopen(log, "ab")) {
    fwrite(line, 1, length, file);
    fclose(file);
  }
}

int CommandLine(const char *entry, ArcWindow window, const char *line, char *output,
                uint32_t size) {
  Record(entry, "%s|%s|%s|%u", WindowText(window).text, Text(line), Pointer(output),
         static_cast<unsigned>(size));
  const char *message = getenv("ARCLIB_FAKE_MESSAGE");
  if (output != nullptr && size > 0 && message != nullptr && message[0] != '\0') {
    // "*" fills the whole buffer and leaves no terminator, as a careless library might.
    if (strcmp(message, "*") == 0) {
      memset(output, 'm', size);
    } else {
      snprintf(output, size, "%s", message);
    }
  }
  return Setting("ARCLIB_FAKE_RESULT", 0);
}

int rar_handle_tag;

const char *Handle(const void *handle) { return handle == &rar_handle_tag ? "handle" : "other"; }

}  // namespace

extern "C" {

#define FAKE_COMMAND_ENTRY(name)                                                     \
  FAKE_EXPORT int ARC_LIBCALL name(ArcWindow window, const char *line, char *output, \
                                   uint32_t size) {                                  \
    return CommandLine(#name, window, line, output, size);                           \
  }
FAKE_COMMAND_ENTRY(Unlha)
FAKE_COMMAND_ENTRY(UnZip)
FAKE_COMMAND_ENTRY(Cab)
FAKE_COMMAND_ENTRY(UnGCA)
FAKE_COMMAND_ENTRY(Yz1)
FAKE_COMMAND_ENTRY(Tar)
FAKE_COMMAND_ENTRY(Unrar)

// The extension entry point, for Unlha alone: the call of Unlha, with members and progress.
FAKE_EXPORT int ARC_LIBCALL UnlhaWithOptions(ArcWindow window, const char *line, char *output,
                                             uint32_t size, ArcExtractOptions *options) {
  int result = CommandLine("UnlhaWithOptions", window, line, output, size);
  const int members = Setting("ARCLIB_FAKE_MEMBERS", 0);
  const uint64_t mib = 1024 * 1024;
  for (int i = 1; i <= members; ++i) {
    char name[32];
    snprintf(name, sizeof name, "m%d", i);
    if (options->member != nullptr) options->member(options->context, name);
    usleep(static_cast<useconds_t>(Setting("ARCLIB_FAKE_MEMBER_MS", 0)) * 1000);
    if (options->progress != nullptr) {
      options->progress(options->context, i * mib, static_cast<uint64_t>(members) * mib);
    }
  }
  return result;
}

FAKE_EXPORT int ARC_LIBCALL Ish(ArcWindow window, const char *line) {
  Record("Ish", "%s|%s", WindowText(window).text, Text(line));
  return Setting("ARCLIB_FAKE_RESULT", 0);
}

FAKE_EXPORT int ARC_LIBCALL ACEExtract(const char *archive, ArcAceExtractRecord *record) {
  bool reserved_zero = AllZero(record->reserved1, sizeof record->reserved1) &&
                       AllZero(record->reserved2, sizeof record->reserved2);
  Record("ACEExtract",
         "%s|source=%s|files=%s|exclude=%s|full_match=%u|recurse=%u|destination=%s|"
         "exclude_path=%u|password=%s|reserved=%s",
         Text(archive), Text(record->source_folder), Text(record->file_list),
         Text(record->exclude_list), static_cast<unsigned>(record->full_match),
         static_cast<unsigned>(record->recurse), Text(record->destination),
         static_cast<unsigned>(record->exclude_path), Text(record->password),
         reserved_zero ? "zero" : "set");
  return Setting("ARCLIB_FAKE_RESULT", 0);
}

FAKE_EXPORT void *ARC_LIBCALL RAROpenArchive(ArcRarOpenRecord *record) {
  Record("RAROpenArchive", "%s|mode=%u|result=%u|comment=%s|comment_size=%u", Text(record->archive),
         static_cast<unsigned>(record->open_mode), static_cast<unsigned>(record->open_result),
         Pointer(record->comment), static_cast<unsigned>(record->comment_size));
  record->open_result = static_cast<uint32_t>(Setting("ARCLIB_FAKE_OPEN_RESULT", 0));
  record->comment_length = 0xFFFF;  // written by a library, never read by its caller
  return Setting("ARCLIB_FAKE_OPEN_HANDLE", 1) ? &rar_handle_tag : nullptr;
}

FAKE_EXPORT int ARC_LIBCALL RARProcessFile(void *handle, int operation, char *destination,
                                           char *name) {
  Record("RARProcessFile", "%s|%d|%s|%s", Handle(handle), operation, Text(destination), Text(name));
  return Setting("ARCLIB_FAKE_RESULT", 0);
}

FAKE_EXPORT int ARC_LIBCALL RARCloseArchive(void *handle) {
  Record("RARCloseArchive", "%s", Handle(handle));
  return 0;
}

// Exported as _ExtractChromakey@16 on Win32 (by the .def file) and, where such a name
// cannot be a symbol, under its plain name.
FAKE_EXPORT int ARC_LIBCALL ExtractChromakey(ArcWindow window, const char *archive,
                                             const char *destination, int mode) {
  Record("_ExtractChromakey@16", "%s|%s|%s|%u", WindowText(window).text, Text(archive),
         Text(destination), static_cast<unsigned>(mode));
  return Setting("ARCLIB_FAKE_CHROMAKEY", 1);
}

}  // extern "C"
#endif
