// platform_win32_warn.cpp - the warning box on Win32.
#include <windows.h>

#include "arclib/platform.h"

void ArcOsShowWarning(ArcWindow window, const char *text) {
  MessageBoxA(window, text, "ERROR", MB_ICONWARNING | MB_OK);
}
