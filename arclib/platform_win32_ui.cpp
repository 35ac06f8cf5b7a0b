// platform_win32_ui.cpp - what a person sees on Win32: the warning box and the shell's
// opening of a folder. A file of its own, so that a test can link a recorder in its place.
// <windows.h> comes first: <shellapi.h> relies on it.
#include <windows.h>

#include <shellapi.h>

#include "arclib/platform.h"

void ArcOsShowWarning(ArcWindow window, const char *text) {
  MessageBoxA(window, text, "ERROR", MB_ICONWARNING | MB_OK);
}

int ArcOsOpenFolder(ArcWindow window, const char *folder) {
  ShellExecuteA(window, nullptr, folder, nullptr, nullptr, SW_SHOWNORMAL);
  return 1;
}

// The Win32 programs keep their classic behaviour and ask for no password.
int ArcOsReadSecret(const char *, const char *, const char *, char *buffer, size_t size) {
  if (size > 0) buffer[0] = '\0';
  return 0;
}
