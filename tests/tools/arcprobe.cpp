// arcprobe - runs one library operation in a folder of the test's choosing, so that the
// archiver libraries beside it are the installed ones, and reports what happened.
//
//   arcprobe detect [window]          path on standard input
//   arcprobe check FORMAT MODE [window]
//   arcprobe extract [window]         request on standard input
//
// Prints, one per line: each warning ("warning|text") and folder opening
// ("open|folder") in order, then "result|N", then "loaded|names" for the archiver
// libraries still loaded after the call.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "arclib/arclib.h"
#include "support.h"
#include "ui_recorder.h"

namespace {

std::string ReadInput() {
  std::string text;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, stdin)) > 0;) text.append(buffer, got);
  return text;
}

// A window handle the library passes on but never dereferences.
ArcWindow TestWindow() { return reinterpret_cast<ArcWindow>(static_cast<uintptr_t>(0x1234)); }

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  std::string operation = argv[1];
  bool with_window = strcmp(argv[argc - 1], "window") == 0;
  ArcWindow window = with_window ? TestWindow() : nullptr;
  unsigned long result = 0;
  if (operation == "detect") {
    result = ArcDetectFormat(window, ReadInput().c_str());
  } else if (operation == "check" && argc >= 4) {
    result = ArcCheckLibraries(window, static_cast<ArcFormat>(strtoul(argv[2], nullptr, 0)),
                               static_cast<int>(strtol(argv[3], nullptr, 0)));
  } else if (operation == "extract") {
    result = static_cast<unsigned long>(ArcExtract(window, ReadInput().c_str()));
  } else {
    return 2;
  }
  std::string report;
  for (const std::string &event : TakeUiEvents()) report += event + "\n";
  report += "result|" + std::to_string(result) + "\nloaded|";
  for (const std::string &name : ArchiverLibraries()) {
    if (IsModuleLoaded(name)) report += name + " ";
  }
  report += "\n";
  fwrite(report.data(), 1, report.size(), stdout);
  return 0;
}
