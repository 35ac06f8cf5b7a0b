// ui_recorder.cpp - records warnings and folder openings in place of the real ones, so
// that tests see them without a box or a file manager appearing.
#include "ui_recorder.h"

#include "arclib/platform.h"

namespace {
std::vector<std::string> &Events() {
  static std::vector<std::string> events;
  return events;
}
}  // namespace

void ArcOsShowWarning(ArcWindow, const char *text) {
  Events().push_back(std::string("warning|") + text);
}

int ArcOsOpenFolder(ArcWindow, const char *folder) {
  Events().push_back(std::string("open|") + folder);
  return 1;
}

std::vector<std::string> TakeUiEvents() {
  std::vector<std::string> events;
  events.swap(Events());
  return events;
}
