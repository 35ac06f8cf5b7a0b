// warn.cpp - ArcWarn, the library's one way of reporting a problem.
#include "arclib/internal.h"
#include "arclib/platform.h"

void ArcWarn(ArcWindow window, const char *text) {
  if (window != nullptr) ArcOsShowWarning(window, text);
}

int ArcFail(ArcOutcome *outcome, int stage) {
  outcome->stage = stage;
  return 0;
}
