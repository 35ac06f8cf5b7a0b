// platform_posix_warn.cpp - the warning box on POSIX: a line on standard error.
#include <stdio.h>

#include "arclib/platform.h"

void ArcOsShowWarning(ArcWindow, const char *text) {
  char line[ARC_PATH_MAX + 64];
  snprintf(line, sizeof line, "ERROR: %s\n", text);
  ArcOsWriteConsole(2, line, 1);
}
