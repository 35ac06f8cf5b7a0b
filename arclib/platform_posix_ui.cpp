// platform_posix_ui.cpp - what a person sees on POSIX: the warning box, which is a
// line on standard error, and the shell's opening of a folder. A file of its own, so
// that a test can link a recorder in its place.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "arclib/platform.h"

extern char **environ;

// From the controlling terminal, never standard input: the archive list or a pipe may be
// there. Echo is off while the line is read, and back on whatever happens but a signal.
int ArcOsReadSecret(const char *before, const char *name, const char *after, char *buffer,
                    size_t size) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return 0;
  struct termios saved, quiet;
  if (tcgetattr(tty, &saved) != 0) {
    close(tty);
    return 0;
  }
  const int console = ArcOsIsConsole(2);
  ArcOsWriteConsole(2, before, 1, console);
  ArcOsWriteConsole(2, name, 0, console);
  ArcOsWriteConsole(2, after, 1, console);
  fflush(stderr);
  quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  quiet.c_lflag |= ICANON;
  tcsetattr(tty, TCSAFLUSH, &quiet);
  size_t length = 0;
  bool ended = false;
  for (char c; !ended;) {
    ssize_t got = read(tty, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n' || c == '\r') {
      ended = got > 0;
      break;
    }
    if (length + 1 < size) buffer[length++] = c;
  }
  buffer[length] = '\0';
  tcsetattr(tty, TCSAFLUSH, &saved);
  (void)!write(tty, "\n", 1);
  close(tty);
  return ended;
}

namespace {

// The library's warnings in English: each is `before`, a library's name, then `after`.
struct WarningWords {
  const char *japanese_before;
  const char *japanese_after;
  const char *english_before;
  const char *english_after;
};

// The whole text first: it ends as the second row does.
const WarningWords kWarnings[] = {
    {"対象のファイルが開けません", "", "cannot open the file", ""},
    {"", "が開けません", "cannot load ", ""},
    {"未対応のVerです。(", ")", "unsupported version: an entry point is missing in ", ""},
    {"ハンドルが取得できません。(", ")", "no archive handle from ", ""},
};

bool EndsWith(const char *text, size_t length, const char *tail) {
  size_t size = strlen(tail);
  return size <= length && memcmp(text + length - size, tail, size) == 0;
}

// `text` in English into `out`, or 0 when it is none of the library's warnings.
int InEnglish(const char *text, char *out, size_t size) {
  size_t length = strlen(text);
  for (const WarningWords &row : kWarnings) {
    size_t before = strlen(row.japanese_before);
    size_t after = strlen(row.japanese_after);
    if (length < before + after || strncmp(text, row.japanese_before, before) != 0 ||
        !EndsWith(text, length, row.japanese_after)) {
      continue;
    }
    snprintf(out, size, "%s%.*s%s", row.english_before, static_cast<int>(length - before - after),
             text + before, row.english_after);
    return 1;
  }
  return 0;
}

}  // namespace

void ArcOsShowWarning(ArcWindow, const char *text) {
  // In the language the programs speak under this locale.
  ArcOsConsoleStyle style;
  ArcOsGetConsoleStyle(&style);
  char english[ARC_PATH_MAX];
  if (style.english && InEnglish(text, english, sizeof english)) text = english;
  char line[ARC_PATH_MAX + 64];
  snprintf(line, sizeof line, "ERROR: %s\n", text);
  ArcOsWriteConsole(2, line, 1, ArcOsIsConsole(2));
}

namespace {

// The full path of `program` found on PATH, into `out` (PATH_MAX bytes).
int FindOnPath(const char *program, char *out) {
  const char *path = getenv("PATH");
  if (path == nullptr) return 0;
  while (*path != '\0') {
    size_t length = strcspn(path, ":");
    if (length > 0 && path[0] == '/') {
      int written = snprintf(out, PATH_MAX, "%.*s/%s", static_cast<int>(length), path, program);
      if (written > 0 && written < PATH_MAX && access(out, X_OK) == 0) return 1;
    }
    path += length;
    if (*path == ':') ++path;
  }
  return 0;
}

}  // namespace

int ArcOsOpenFolder(ArcWindow, const char *folder) {
  char opener[PATH_MAX];
  if (!FindOnPath("xdg-open", opener)) return 0;
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return 1;
  char *const argv[] = {opener, const_cast<char *>(folder), nullptr};
  // The opener is started through a short-lived child so that it is not waited for and
  // leaves no zombie behind; after fork only async-signal-safe calls are made.
  pid_t child = fork();
  if (child == 0) {
    if (fork() == 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execve(opener, argv, environ);
    }
    _exit(0);
  }
  close(null_fd);
  if (child > 0) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return 1;
}
