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
#include <time.h>
#include <unistd.h>

#include "arclib/internal.h"
#include "arclib/platform.h"

#include <link.h>

// The archiver libraries' folder relative to the programs' folder, as installed.
#ifndef ARCLIB_ARCHIVERS_FROM_BIN
#define ARCLIB_ARCHIVERS_FROM_BIN "../lib/arclib"
#endif

const char kArcOsSeparator = '/';

namespace {
// The names that say a tar archive in one compression, which the folder's name drops whole.
const char *const kCompoundExtensions[] = {".tar.gz", ".tgz",      ".tar.bz2", ".tbz2",
                                           ".tar.xz", ".txz",      ".tar.zst", ".tzst",
                                           ".tbz",    ".tar.lzma", nullptr};
}  // namespace

const int kArcOsWiderDetection = 1;
const int kArcOsOneFolderPerArchive = 1;

const ArcOsPathRules kArcOsPathRules = {"/", 1, kCompoundExtensions};

// --- Files ------------------------------------------------------------------------------

int ArcOsOpenForProbe(const char *path, ArcOsFile *file, int64_t *size, int *error) {
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are probed, as
  // a folder or device cannot be opened for this on Windows either.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat info;
  if (fd < 0 && (errno == EACCES || errno == ENXIO) && stat(path, &info) == 0 &&
      !S_ISREG(info.st_mode)) {
    errno = 0;  // a socket or a terminal not ours: what counts is that it is no file
  }
  if (fd < 0) {
    if (error != nullptr) *error = errno != 0 ? errno : ARC_ERROR_NOT_REGULAR;
    return 0;
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (error != nullptr) *error = ARC_ERROR_NOT_REGULAR;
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

bool IsAscii(const char *text) {
  for (; *text != '\0'; ++text) {
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  }
  return true;
}

// Shows Shift-JIS text in the charset `charset`; bytes that do not convert are shown as
// '?'.
void WriteConverted(FILE *stream, const char *text, const char *charset) {
  iconv_t converter = iconv_open(charset, "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    fputs(text, stream);
    return;
  }
  char *in = const_cast<char *>(text);
  size_t in_left = strlen(text);
  while (in_left > 0) {
    char chunk[256];
    char *out = chunk;
    size_t out_left = sizeof chunk;
    size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    fwrite(chunk, 1, sizeof chunk - out_left, stream);
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      fputc('?', stream);
      ++in;
      --in_left;
    }
  }
  iconv_close(converter);
}

// The user's locale for `mask`, read without touching the process's own; 0 when the
// environment names none that exists.
locale_t UserLocale(int mask) { return newlocale(mask, "", static_cast<locale_t>(0)); }

// The first of LC_ALL, `category` and LANG that is set and not empty, as the C library
// reads them.
const char *LocaleName(const char *category) {
  const char *const names[] = {"LC_ALL", category, "LANG"};
  for (const char *name : names) {
    const char *value = getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "C";
}

// Whether the charset of the user's LC_CTYPE can show a kanji: "解" converts into it.
bool CharsetShowsJapanese() {
  locale_t user = UserLocale(LC_CTYPE_MASK);
  if (user == static_cast<locale_t>(0)) return false;
  bool shows = IsShiftJisCharset(nl_langinfo_l(CODESET, user));
  if (!shows) {
    iconv_t converter = iconv_open(nl_langinfo_l(CODESET, user), "CP932");
    if (converter != reinterpret_cast<iconv_t>(-1)) {
      char kanji[] = "\x89\xF0";
      char *in = kanji;
      size_t in_left = 2;
      char out[8];
      char *out_end = out;
      size_t out_left = sizeof out;
      shows = iconv(converter, &in, &in_left, &out_end, &out_left) != static_cast<size_t>(-1) &&
              in_left == 0;
      iconv_close(converter);
    }
  }
  freelocale(user);
  return shows;
}

}  // namespace

int ArcOsIsConsole(int stream_number) {
  return isatty(stream_number == 2 ? STDERR_FILENO : STDOUT_FILENO);
}

void ArcOsWriteConsole(int stream_number, const char *text, int own_text, int console) {
  FILE *stream = stream_number == 2 ? stderr : stdout;
  // ASCII is the same in every charset the C library offers but a few unused ones.
  locale_t user = own_text && !IsAscii(text) ? UserLocale(LC_CTYPE_MASK) : static_cast<locale_t>(0);
  if (user != static_cast<locale_t>(0)) {
    const char *charset = nl_langinfo_l(CODESET, user);
    if (IsShiftJisCharset(charset)) {
      fputs(text, stream);
    } else {
      WriteConverted(stream, text, charset);
    }
    freelocale(user);
  } else {
    fputs(text, stream);
  }
  if (console) fflush(stream);
}

uint64_t ArcOsMilliseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void ArcOsGetConsoleStyle(ArcOsConsoleStyle *style) {
  // Japanese only where the locale exists (otherwise the C library speaks C, and so do
  // we) and where the charset of the output can show it.
  bool japanese = false;
  if (locale_t messages = UserLocale(LC_MESSAGES_MASK)) {
    japanese = strncmp(LocaleName("LC_MESSAGES"), "ja", 2) == 0 && CharsetShowsJapanese();
    freelocale(messages);
  }
  style->english = !japanese;
  style->closing_prompt = 0;
  style->shell_habits = 1;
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

// Whether `path` names a descriptor of this process through /proc (/dev/stdin,
// /dev/fd/N): a decoder of its own would see its own descriptor there.
bool NamesOwnDescriptor(const char *path) {
  if (strncmp(path, "/proc/", 6) == 0) return true;
  char target[PATH_MAX];
  ssize_t length = readlink(path, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return strncmp(target, "/proc/", 6) == 0;
}

}  // namespace

int ArcOsFullPath(char *path) {
  // The folder part is resolved by the kernel, links and ".." as the file system has them,
  // so that "link/../a.zip" is the file that opening it reads. The name is kept as it is
  // (a link's own name names the per-archive folder), "." and ".." as names are resolved.
  char folder[PATH_MAX];
  const char *slash = strrchr(path, '/');
  const char *name = slash != nullptr ? slash + 1 : path;
  if (slash == nullptr) {
    strcpy(folder, ".");
  } else if (slash == path) {
    strcpy(folder, "/");
  } else {
    size_t length = static_cast<size_t>(slash - path);
    if (length >= sizeof folder) return 0;
    memcpy(folder, path, length);
    folder[length] = '\0';
  }
  bool resolve_name = name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
  char resolved[PATH_MAX];
  if (realpath(resolve_name ? path : folder, resolved) == nullptr) return 0;
  char result[PATH_MAX * 2 + 2];
  if (resolve_name) {
    if (snprintf(result, sizeof result, "%s%s", resolved, strcmp(resolved, "/") == 0 ? "" : "/") <
        0) {
      return 0;
    }
  } else if (snprintf(result, sizeof result, "%s%s%s", resolved,
                      strcmp(resolved, "/") == 0 ? "" : "/", name) < 0) {
    return 0;
  }
  if (!resolve_name && NamesOwnDescriptor(result) && realpath(result, resolved) != nullptr &&
      resolved[0] == '/') {
    return CopyBounded(path, ARC_PATH_MAX, resolved);
  }
  return CopyBounded(path, ARC_PATH_MAX, result);
}

int ArcOsDefaultDestination(char *out) {
  // The current directory, never the program's folder: installed, that is on PATH.
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder) == nullptr) return 0;
  if (strcmp(folder, "/") != 0 && !ArcAppend(folder, sizeof folder, "/")) return 0;
  return CopyBounded(out, ARC_PATH_MAX, folder);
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
  // The folder is named, not created: an archiver would create a missing one with its
  // parents. A trailing separator is the caller's to add.
  size_t length = strlen(found);
  while (length > 1 && found[length - 1] == '/') found[--length] = '\0';
  return ArcOsIsFolder(found) && CopyBounded(out, ARC_PATH_MAX, found);
}

int ArcOsShortPath(const char *path, char *out, uint32_t capacity) {
  // There are no short names here: a path is its own short form.
  return CopyBounded(out, capacity, path);
}

void ArcOsMakeFolder(const char *path) { mkdir(path, 0777); }

int ArcOsIsPlainFolderOrAbsent(const char *path) {
  // lstat follows a link named with a trailing '/', so the name is asked without it.
  char name[PATH_MAX];
  if (!CopyBounded(name, sizeof name, path)) return 0;
  size_t length = strlen(name);
  while (length > 1 && name[length - 1] == '/') name[--length] = '\0';
  struct stat info;
  if (lstat(name, &info) != 0) return errno == ENOENT;
  return S_ISDIR(info.st_mode);
}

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

// The folder of the shared object this code is in, with a trailing '/'; 0 when arclib is
// linked into the program itself (the main program's link map has an empty name).
int SharedLibraryFolder(char *out) {
  Dl_info info;
  struct link_map *map = nullptr;
  if (dladdr1(reinterpret_cast<void *>(&ArcOsLoadLibrary), &info, reinterpret_cast<void **>(&map),
              RTLD_DL_LINKMAP) == 0 ||
      map == nullptr || map->l_name == nullptr || map->l_name[0] != '/') {
    return 0;
  }
  if (!CopyBounded(out, PATH_MAX, map->l_name)) return 0;
  strrchr(out, '/')[1] = '\0';
  return 1;
}

ArcOsLibrary LoadFromFolders(const char *first, const char *second, const char *name) {
  char folder[PATH_MAX];
  int written = snprintf(folder, sizeof folder, "%s%s", first, second);
  if (written < 0 || static_cast<size_t>(written) >= sizeof folder) return nullptr;
  return LoadFromFolder(folder, name);
}

}  // namespace

ArcOsLibrary ArcOsLoadLibrary(const char *name) {
  if (strchr(name, '/') != nullptr) return nullptr;
  // Folders relative to where the code is, so that an installed tree can be moved and a
  // build tree never uses an installed copy: the program's own folder, the install
  // folder beside the programs' folder, then beside libarclib.so (its own folder, as in a
  // build tree, and its arclib/). Last, an absolute folder named by ARCLIB_ARCHIVER_DIR.
  // Never the current directory.
  char folder[PATH_MAX];
  if (ProgramFolder(folder)) {
    if (ArcOsLibrary library = LoadFromFolder(folder, name)) return library;
    if (ArcOsLibrary library = LoadFromFolders(folder, ARCLIB_ARCHIVERS_FROM_BIN "/", name)) {
      return library;
    }
  }
  if (SharedLibraryFolder(folder)) {
    if (ArcOsLibrary library = LoadFromFolder(folder, name)) return library;
    if (ArcOsLibrary library = LoadFromFolders(folder, "arclib/", name)) return library;
  }
  const char *extra = getenv("ARCLIB_ARCHIVER_DIR");
  if (extra != nullptr && extra[0] == '/') return LoadFromFolders(extra, "/", name);
  return nullptr;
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
