// platform_posix.cpp - the operating-system services of arclib on POSIX systems (Linux).
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arclib/internal.h"
#include "arclib/platform.h"

#ifndef ARCLIB_ARCHIVER_DIR
#define ARCLIB_ARCHIVER_DIR "/usr/local/lib/arclib"
#endif

const char kArcOsSeparator = '/';

// --- Files ------------------------------------------------------------------------------

int ArcOsOpenForProbe(const char *path, ArcOsFile *file, int64_t *size) {
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are probed, as
  // a folder or device cannot be opened for this on Windows either.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return 0;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return 0;
  }
  *file = fd;
  *size = info.st_size;
  return 1;
}

int ArcOsSeek(ArcOsFile file, int32_t offset, int from_end) {
  // lseek refuses a position before the start and then leaves the position alone.
  return lseek(static_cast<int>(file), offset, from_end ? SEEK_END : SEEK_SET) >= 0;
}

uint32_t ArcOsRead(ArcOsFile file, void *buffer, uint32_t size) {
  uint32_t total = 0;
  while (total < size) {
    ssize_t got = read(static_cast<int>(file), static_cast<char *>(buffer) + total, size - total);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<uint32_t>(got);
  }
  return total;
}

uint32_t ArcOsReadAt(ArcOsFile file, int64_t offset, void *buffer, uint32_t size) {
  uint32_t total = 0;
  while (total < size) {
    ssize_t got = pread(static_cast<int>(file), static_cast<char *>(buffer) + total, size - total,
                        static_cast<off_t>(offset + total));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<uint32_t>(got);
  }
  return total;
}

void ArcOsClose(ArcOsFile file) { close(static_cast<int>(file)); }

// --- Console text ---------------------------------------------------------------------

namespace {

bool IsShiftJisCharset(const char *charset) {
  static const char *const kNames[] = {"SHIFT_JIS", "SHIFT-JIS",   "SJIS",      "CP932",
                                       "MS_KANJI",  "WINDOWS-31J", "CSSHIFTJIS"};
  for (const char *name : kNames) {
    if (strcasecmp(charset, name) == 0) return true;
  }
  return false;
}

// Writes `size` bytes with each line break as CR LF.
void WriteWithCrLf(FILE *stream, const char *bytes, size_t size) {
  size_t start = 0;
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != '\n') continue;
    fwrite(bytes + start, 1, i - start, stream);
    fputs("\r\n", stream);
    start = i + 1;
  }
  fwrite(bytes + start, 1, size - start, stream);
}

// Shows Shift-JIS text on a terminal whose charset is `charset`; bytes that do not
// convert are shown as '?'.
void WriteConverted(FILE *stream, const char *text, const char *charset) {
  iconv_t converter = iconv_open(charset, "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    WriteWithCrLf(stream, text, strlen(text));
    return;
  }
  char *in = const_cast<char *>(text);
  size_t in_left = strlen(text);
  while (in_left > 0) {
    char chunk[256];
    char *out = chunk;
    size_t out_left = sizeof chunk;
    size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    WriteWithCrLf(stream, chunk, sizeof chunk - out_left);
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      fputc('?', stream);
      ++in;
      --in_left;
    }
  }
  iconv_close(converter);
}

}  // namespace

int ArcOsIsConsole(int stream_number) {
  return isatty(stream_number == 2 ? STDERR_FILENO : STDOUT_FILENO);
}

void ArcOsWriteConsole(int stream_number, const char *text, int own_text, int console) {
  FILE *stream = stream_number == 2 ? stderr : stdout;
  if (!console) {
    WriteWithCrLf(stream, text, strlen(text));
    return;
  }
  // The terminal's charset comes from the user's environment, read without touching
  // the process's own locale.
  locale_t user = own_text ? newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0)) : nullptr;
  if (user != static_cast<locale_t>(0)) {
    const char *charset = nl_langinfo_l(CODESET, user);
    if (IsShiftJisCharset(charset)) {
      WriteWithCrLf(stream, text, strlen(text));
    } else {
      WriteConverted(stream, text, charset);
    }
    freelocale(user);
  } else {
    WriteWithCrLf(stream, text, strlen(text));
  }
  fflush(stream);
}

// --- Paths ----------------------------------------------------------------------------

namespace {

// Copies `text` into `out` of `capacity` bytes; 0 when it does not fit.
int CopyBounded(char *out, size_t capacity, const char *text) {
  size_t length = strlen(text);
  if (length + 1 > capacity) return 0;
  memcpy(out, text, length + 1);
  return 1;
}

// The folder of the running program, with a trailing '/', into `out` (PATH_MAX bytes).
int ProgramFolder(char *out) {
  ssize_t length = readlink("/proc/self/exe", out, PATH_MAX - 1);
  if (length <= 0) return 0;
  out[length] = '\0';
  char *slash = strrchr(out, '/');
  if (slash == nullptr) return 0;
  slash[1] = '\0';
  return 1;
}

}  // namespace

int ArcOsFullPath(char *path) {
  char joined[PATH_MAX * 2];
  joined[0] = '\0';
  if (path[0] != '/') {
    if (getcwd(joined, PATH_MAX) == nullptr) return 0;
    if (!ArcAppend(joined, sizeof joined, "/")) return 0;
  }
  if (!ArcAppend(joined, sizeof joined, path)) return 0;

  // Resolve "." and ".." by text and collapse repeated separators.
  char result[PATH_MAX * 2 + 2];
  size_t used = 0;
  const char *component = joined;
  while (*component != '\0') {
    while (*component == '/') ++component;
    const char *end = component;
    while (*end != '\0' && *end != '/') ++end;
    size_t length = static_cast<size_t>(end - component);
    bool dot = length == 1 && component[0] == '.';
    bool dot_dot = length == 2 && component[0] == '.' && component[1] == '.';
    if (!dot && !dot_dot && (*end == '\0' || end[strspn(end, "/")] == '\0')) {
      // As on Windows, trailing blanks and dots of the last component do not count.
      while (length > 0 && (component[length - 1] == ' ' || component[length - 1] == '.')) {
        --length;
      }
    }
    if (dot_dot) {
      while (used > 0 && result[used - 1] != '/') --used;
      if (used > 0) --used;
    } else if (length > 0 && !dot) {
      result[used++] = '/';
      memcpy(result + used, component, length);
      used += length;
    }
    component = end;
  }
  bool trailing = used == 0 || joined[strlen(joined) - 1] == '/';
  if (trailing) result[used++] = '/';
  result[used] = '\0';
  return CopyBounded(path, ARC_PATH_MAX, result);
}

int ArcOsProgramPath(char *out) {
  char full[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", full, sizeof full - 1);
  if (length <= 0) return 0;
  full[length] = '\0';
  return CopyBounded(out, ARC_PATH_MAX, full);
}

namespace {

// The value of XDG_DESKTOP_DIR in the user-dirs file, "$HOME/" expanded.
int DesktopFromUserDirs(const char *home, char *out) {
  char file_name[PATH_MAX];
  const char *config = getenv("XDG_CONFIG_HOME");
  int written = (config != nullptr && config[0] == '/')
                    ? snprintf(file_name, sizeof file_name, "%s/user-dirs.dirs", config)
                    : snprintf(file_name, sizeof file_name, "%s/.config/user-dirs.dirs", home);
  if (written < 0 || static_cast<size_t>(written) >= sizeof file_name) return 0;
  int fd = open(file_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[8192];
  uint32_t size = ArcOsRead(fd, text, sizeof text - 1);
  close(fd);
  text[size] = '\0';

  static const char kKey[] = "XDG_DESKTOP_DIR=\"";
  for (char *line = text; line != nullptr && *line != '\0';) {
    char *next = strchr(line, '\n');
    if (next != nullptr) *next++ = '\0';
    line += strspn(line, " \t");
    if (strncmp(line, kKey, sizeof kKey - 1) == 0) {
      char *value = line + sizeof kKey - 1;
      char *quote = strchr(value, '"');
      if (quote == nullptr) return 0;
      *quote = '\0';
      char desktop[PATH_MAX * 2];
      if (strncmp(value, "$HOME", 5) == 0) {
        written = snprintf(desktop, sizeof desktop, "%s%s", home, value + 5);
      } else if (value[0] == '/') {
        written = snprintf(desktop, sizeof desktop, "%s", value);
      } else {
        return 0;
      }
      if (written < 0 || static_cast<size_t>(written) >= sizeof desktop) return 0;
      return CopyBounded(out, ARC_PATH_MAX, desktop);
    }
    line = next;
  }
  return 0;
}

}  // namespace

int ArcOsDesktopFolder(ArcWindow, char *out) {
  const char *home = getenv("HOME");
  if (home == nullptr || home[0] != '/') return 0;
  char found[ARC_PATH_MAX];
  if (!DesktopFromUserDirs(home, found)) {
    int written = snprintf(found, sizeof found, "%s/Desktop", home);
    if (written < 0 || static_cast<size_t>(written) >= sizeof found) return 0;
  }
  // The folder is named, not created; a trailing separator is the caller's to add.
  size_t length = strlen(found);
  while (length > 1 && found[length - 1] == '/') found[--length] = '\0';
  return CopyBounded(out, ARC_PATH_MAX, found);
}

int ArcOsShortPath(const char *path, char *out, uint32_t capacity) {
  // There are no short names here: a path is its own short form.
  return CopyBounded(out, capacity, path);
}

void ArcOsMakeFolder(const char *path) { mkdir(path, 0777); }

int ArcOsIsFolder(const char *path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// --- Dynamic libraries ----------------------------------------------------------------

namespace {

// Loads `name` from `folder` (with a trailing '/'), the file name matched without
// regard to case.
ArcOsLibrary LoadFromFolder(const char *folder, const char *name) {
  char full[PATH_MAX];
  int written = snprintf(full, sizeof full, "%s%s", folder, name);
  if (written < 0 || static_cast<size_t>(written) >= sizeof full) return nullptr;
  if (access(full, F_OK) != 0) {
    DIR *directory = opendir(folder);
    if (directory == nullptr) return nullptr;
    bool found = false;
    while (const struct dirent *entry = readdir(directory)) {
      if (strcasecmp(entry->d_name, name) == 0) {
        written = snprintf(full, sizeof full, "%s%s", folder, entry->d_name);
        found = written > 0 && static_cast<size_t>(written) < sizeof full;
        break;
      }
    }
    closedir(directory);
    if (!found) return nullptr;
  }
  return dlopen(full, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

ArcOsLibrary ArcOsLoadLibrary(const char *name) {
  if (strchr(name, '/') != nullptr) return nullptr;
  // The program's own folder, then the folder the project installs its archiver
  // libraries into; never the current directory.
  char folder[PATH_MAX];
  if (ProgramFolder(folder)) {
    if (ArcOsLibrary library = LoadFromFolder(folder, name)) return library;
  }
  return LoadFromFolder(ARCLIB_ARCHIVER_DIR "/", name);
}

void *ArcOsFindEntry(ArcOsLibrary library, const char *name) {
  if (void *entry = dlsym(library, name)) return entry;
  // A stdcall name such as _Name@16 cannot be an ELF symbol; such an entry point is
  // exported under its plain name.
  const char *at = strrchr(name, '@');
  if (name[0] != '_' || at == nullptr || at == name + 1 || at[1] == '\0' ||
      at[1 + strspn(at + 1, "0123456789")] != '\0') {
    return nullptr;
  }
  char plain[256];
  size_t length = static_cast<size_t>(at - name - 1);
  if (length >= sizeof plain) return nullptr;
  memcpy(plain, name + 1, length);
  plain[length] = '\0';
  return dlsym(library, plain);
}

void ArcOsFreeLibrary(ArcOsLibrary library) { dlclose(library); }

const char *ArcOsRawCommandLine(void) { return nullptr; }
