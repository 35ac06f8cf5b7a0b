// fake_archiver.cpp - a stand-in archiver library that records each call it receives.
//
// Built under every archiver library name (FAKE_LIBRARY) and in two variants: one that
// exports every entry point, and one (FAKE_NO_ENTRIES) that exports none. Each call
// appends one line to the file named by ARCLIB_FAKE_LOG:
//   library|entry|argument|argument|...
// Results come from the environment, so that one build serves every case:
//   ARCLIB_FAKE_RESULT       result of the command-line entries, ACEExtract and
//                            RARProcessFile (default 0)
//   ARCLIB_FAKE_CHROMAKEY    result of the Chromakey entry (default 1)
//   ARCLIB_FAKE_OPEN_RESULT  open result RAROpenArchive reports (default 0)
//   ARCLIB_FAKE_OPEN_HANDLE  0 makes RAROpenArchive return no handle (default 1)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "arclib/archiver_abi.h"

#ifndef FAKE_EXPORT
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef FAKE_NO_ENTRIES
extern "C" FAKE_EXPORT int FakeArchiverHasNoEntries(void) { return 1; }
#else
namespace {

int Setting(const char *name, int fallback) {
  const char *value = getenv(name);
  return value != nullptr && value[0] != '\0' ? static_cast<int>(strtol(value, nullptr, 0))
                                              : fallback;
}

std::string Text(const char *text) { return text == nullptr ? "null" : std::string(text); }

std::string Number(unsigned long long value) { return std::to_string(value); }

std::string Window(ArcWindow window) {
  char text[32];
  snprintf(text, sizeof text, "%#llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
  return window == nullptr ? "null" : text;
}

bool AllZero(const uint8_t *bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

void Record(const char *entry, std::initializer_list<std::string> arguments) {
  const char *log = getenv("ARCLIB_FAKE_LOG");
  if (log == nullptr || log[0] == '\0') return;
  std::string line = std::string(FAKE_LIBRARY) + "|" + entry;
  for (const std::string &argument : arguments) line += "|" + argument;
  line += "\n";
  if (FILE *file = fopen(log, "ab")) {
    fwrite(line.data(), 1, line.size(), file);
    fclose(file);
  }
}

int CommandLine(const char *entry, ArcWindow window, const char *line, char *output,
                uint32_t size) {
  Record(entry, {Window(window), Text(line), output == nullptr ? "null" : "buffer", Number(size)});
  return Setting("ARCLIB_FAKE_RESULT", 0);
}

int rar_handle_tag;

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

FAKE_EXPORT int ARC_LIBCALL Ish(ArcWindow window, const char *line) {
  Record("Ish", {Window(window), Text(line)});
  return Setting("ARCLIB_FAKE_RESULT", 0);
}

FAKE_EXPORT int ARC_LIBCALL ACEExtract(const char *archive, ArcAceExtractRecord *record) {
  Record(
      "ACEExtract",
      {Text(archive), "source=" + Text(record->source_folder), "files=" + Text(record->file_list),
       "exclude=" + Text(record->exclude_list), "full_match=" + Number(record->full_match),
       "recurse=" + Number(record->recurse), "destination=" + Text(record->destination),
       "exclude_path=" + Number(record->exclude_path), "password=" + Text(record->password),
       std::string("reserved=") + (AllZero(record->reserved1, sizeof record->reserved1) &&
                                           AllZero(record->reserved2, sizeof record->reserved2)
                                       ? "zero"
                                       : "set")});
  return Setting("ARCLIB_FAKE_RESULT", 0);
}

FAKE_EXPORT void *ARC_LIBCALL RAROpenArchive(ArcRarOpenRecord *record) {
  Record("RAROpenArchive",
         {Text(record->archive), "mode=" + Number(record->open_mode),
          "result=" + Number(record->open_result),
          std::string("comment=") + (record->comment == nullptr ? "null" : "buffer"),
          "comment_size=" + Number(record->comment_size)});
  record->open_result = static_cast<uint32_t>(Setting("ARCLIB_FAKE_OPEN_RESULT", 0));
  record->comment_length = 0xFFFF;  // written by a library, never read by its caller
  return Setting("ARCLIB_FAKE_OPEN_HANDLE", 1) ? &rar_handle_tag : nullptr;
}

FAKE_EXPORT int ARC_LIBCALL RARProcessFile(void *handle, int operation, char *destination,
                                           char *name) {
  Record("RARProcessFile", {handle == &rar_handle_tag ? "handle" : "other", Number(operation),
                            Text(destination), Text(name)});
  return Setting("ARCLIB_FAKE_RESULT", 0);
}

FAKE_EXPORT int ARC_LIBCALL RARCloseArchive(void *handle) {
  Record("RARCloseArchive", {handle == &rar_handle_tag ? "handle" : "other"});
  return 0;
}

// Exported as _ExtractChromakey@16 on Win32 (by the .def file) and, where such a name
// cannot be a symbol, under its plain name.
FAKE_EXPORT int ARC_LIBCALL ExtractChromakey(ArcWindow window, const char *archive,
                                             const char *destination, int mode) {
  Record("_ExtractChromakey@16",
         {Window(window), Text(archive), Text(destination), Number(static_cast<unsigned>(mode))});
  return Setting("ARCLIB_FAKE_CHROMAKEY", 1);
}

}  // extern "C"
#endif
