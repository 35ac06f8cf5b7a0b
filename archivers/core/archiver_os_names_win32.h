/* archiver_os_names_win32.h - names on Windows: UTF-8 and code-page texts to UTF-16 and
 * back, and the names Windows cannot take as they are. Used by the Win32 OS layer and the
 * Win32 front end. */
#ifndef ARCHIVERS_CORE_ARCHIVER_OS_NAMES_WIN32_H
#define ARCHIVERS_CORE_ARCHIVER_OS_NAMES_WIN32_H

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The code pages named here: CP_UTF8 and the Shift-JIS code page, each used explicitly
 * (never the ANSI code page of the system). */
enum { WIN32_CODE_PAGE_UTF8 = 65001, WIN32_CODE_PAGE_SHIFT_JIS = 932 };

/* `text` in `code_page` as UTF-16, allocated (free()); NULL when it is not valid in that code
 * page or memory is short. */
wchar_t *win32_widen(const char *text, unsigned code_page);
/* `text` as UTF-8, allocated (free()); NULL when memory is short or it holds an unpaired
 * surrogate. */
char *win32_narrow_utf8(const wchar_t *text);
/* `text` in `code_page` converted to UTF-8, allocated; NULL as win32_widen. */
char *win32_to_utf8(const char *text, unsigned code_page);

/* Why Windows would not keep the single name `name` (one component, UTF-16) as written: a
 * short text, or NULL when it is a plain file name. Such names are refused rather than
 * changed, so that no member silently lands under another member's name. */
const char *win32_name_hazard(const wchar_t *name);

#ifdef __cplusplus
}
#endif

#endif
