/* archiver_os_names_win32.c - conversions between code pages and UTF-16, and the table of
 * names Windows cannot take as they are. */
#include "archiver_os_names_win32.h"
#include "archiver_os.h"

#include <stdbool.h>
#include <stdlib.h>
#include <windows.h>

wchar_t *win32_widen(const char *text, unsigned code_page) {
  int length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text, -1, NULL, 0);
  if (length <= 0) return NULL;
  wchar_t *wide = malloc((size_t)length * sizeof *wide);
  if (wide == NULL) return NULL;
  if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text, -1, wide, length) != length) {
    free(wide);
    return NULL;
  }
  return wide;
}

char *win32_narrow_utf8(const wchar_t *text) {
  int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, NULL, 0, NULL, NULL);
  if (length <= 0) return NULL;
  char *narrow = malloc((size_t)length);
  if (narrow == NULL) return NULL;
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, narrow, length, NULL, NULL) !=
      length) {
    free(narrow);
    return NULL;
  }
  return narrow;
}

char *win32_to_utf8(const char *text, unsigned code_page) {
  wchar_t *wide = win32_widen(text, code_page);
  if (wide == NULL) return NULL;
  char *utf8 = win32_narrow_utf8(wide);
  free(wide);
  return utf8;
}

static bool ascii_equal_ignoring_case(const wchar_t *a, size_t length, const char *b) {
  for (size_t i = 0; i < length; i++) {
    wchar_t c = a[i];
    if (c >= L'a' && c <= L'z') c = (wchar_t)(c - L'a' + L'A');
    if (b[i] == '\0' || c != (unsigned char)b[i]) return false;
  }
  return b[length] == '\0';
}

/* Windows opens a device for these names in every folder, whatever follows the first dot
 * (nul.txt, con.tar.gz) and with blanks before it; COM and LPT also take the superscript
 * digits. */
static bool is_device_name(const wchar_t *name) {
  static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  size_t base = wcscspn(name, L".");
  while (base > 0 && name[base - 1] == L' ') base--;
  for (size_t i = 0; i < sizeof devices / sizeof devices[0]; i++) {
    if (ascii_equal_ignoring_case(name, base, devices[i])) return true;
  }
  if (base != 4) return false;
  if (!ascii_equal_ignoring_case(name, 3, "COM") && !ascii_equal_ignoring_case(name, 3, "LPT")) {
    return false;
  }
  wchar_t digit = name[3];
  return (digit >= L'1' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

/* Windows drops a trailing dot or blank: "trail." would be written as "trail". */
static bool ends_in_dot_or_blank(const wchar_t *name) {
  size_t length = wcslen(name);
  return length > 0 && (name[length - 1] == L'.' || name[length - 1] == L' ');
}

/* "name:stream" writes an alternate data stream of "name"; "C:" is a drive. */
static bool has_colon(const wchar_t *name) { return wcschr(name, L':') != NULL; }

static bool has_reserved_character(const wchar_t *name) {
  for (const wchar_t *c = name; *c != L'\0'; c++) {
    if (*c < 0x20 || wcschr(L"<>\"/\\|?*", *c) != NULL) return true;
  }
  return false;
}

static bool is_empty_or_dots(const wchar_t *name) {
  return name[0] == L'\0' || wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

static const struct {
  bool (*matches)(const wchar_t *name);
  const char *why;
} hazards[] = {
    {is_empty_or_dots, "an empty name, '.' or '..'"},
    {is_device_name, "a device name of Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)"},
    {ends_in_dot_or_blank, "a name ending in a dot or a blank"},
    {has_colon, "a ':' in a name (a drive or an alternate data stream)"},
    {has_reserved_character, "a character Windows reserves (< > \" / \\ | ? * or a control)"},
};

const char *win32_name_hazard(const wchar_t *name) {
  for (size_t i = 0; i < sizeof hazards / sizeof hazards[0]; i++) {
    if (hazards[i].matches(name)) return hazards[i].why;
  }
  return NULL;
}

/* --- The OS interface's name rules -------------------------------------------------------- */

const char *archiver_os_name_hazard(const char *name) {
  wchar_t *wide = win32_widen(name, WIN32_CODE_PAGE_UTF8);
  if (wide == NULL) return "a name that is no valid UTF-8";
  const char *why = win32_name_hazard(wide);
  free(wide);
  return why;
}
