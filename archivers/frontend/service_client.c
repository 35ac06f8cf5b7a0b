/* The client side of the decoder service: one connection per request, to the service that
 * serves this process (decoder/service.c), started here when there is none. Whatever fails
 * before a worker has the request leaves the caller to start a decoder of its own, so the
 * service can only make a request faster, never make it fail. The answer is read while the
 * worker is at work (frontend_posix.c). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "decoder/protocol.h"
#include "frontend/frontend_posix.h"
#include "frontend/publish_posix.h"

/* How long the answer may take once the result is in: a service sends it first. */
enum { kAnswerMs = 1000 };

/* The service's name and proof come from a secret of this process: the 16 random bytes the
 * kernel gives every process at its start (AT_RANDOM), which no other process can read and
 * which outlive the unloading of this library. */
static void Secrets(const char *decoder, char *name, size_t name_size, char *proof,
                    size_t proof_size) {
  const unsigned char *key = (const unsigned char *)getauxval(AT_RANDOM);
  static const unsigned char kNone[16];
  char token[24];
  const long pid = (long)getpid();
  decoder_service_secret(key != NULL ? key : kNone, "name", decoder, pid, token, sizeof token);
  decoder_service_secret(key != NULL ? key : kNone, "proof", decoder, pid, proof, proof_size);
  decoder_service_name(decoder, pid, (unsigned long)geteuid(), token, name, name_size);
}

static int Connect(const char *name) {
  int control = decoder_service_connect(name);
  if (control < 0) return -1;
  struct ucred peer;
  socklen_t size = sizeof peer;
  /* Another user may have taken the name first: its answers would be lies. */
  if (getsockopt(control, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
    close(control);
    errno = EACCES;
    return -1;
  }
  return control;
}

static int CurrentUmask(unsigned *mask) {
  char text[2048];
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  const char *line = strstr(text, "\nUmask:");
  return line != NULL && sscanf(line + 7, "%o", mask) == 1 ? 0 : -1;
}

static size_t Append(char *buffer, size_t used, size_t size, const char *text) {
  const size_t length = strlen(text) + 1;
  if (used == (size_t)-1 || used + length > size) return (size_t)-1;
  memcpy(buffer + used, text, length);
  return used + length;
}

/* A request: the strings and the caller's working folder. */
typedef struct Request {
  char *text;
  size_t length;
  int folder;
} Request;

static void FreeRequest(Request *request) {
  free(request->text);
  if (request->folder >= 0) close(request->folder);
}

/* The staging folder's creation mask stands for the umask where there is one: what is made in R
 * is what it applies to, and reading it from /proc costs 13 µs. */
static int BuildRequest(char *const *args, const FrontendStaging *staging, Request *request) {
  unsigned mask = staging != NULL ? staging->creation_mask : 0;
  char umask_text[16];
  request->text = malloc(DECODER_REQUEST_SIZE);
  request->folder = -1;
  if (request->text == NULL || (staging == NULL && CurrentUmask(&mask) != 0)) return -1;
  snprintf(umask_text, sizeof umask_text, "%o", mask);
  size_t used = 0;
  for (int i = 0; i < DECODER_ARGUMENT_COUNT - 1; ++i) {
    used = Append(request->text, used, DECODER_REQUEST_SIZE, args[i]);
  }
  used = Append(request->text, used, DECODER_REQUEST_SIZE, umask_text);
  char *environment[8];
  frontend_decoder_environment(environment, sizeof environment / sizeof environment[0]);
  for (char **entry = environment; *entry != NULL; ++entry) {
    used = Append(request->text, used, DECODER_REQUEST_SIZE, *entry);
  }
  if (staging != NULL) used = Append(request->text, used, DECODER_REQUEST_SIZE, staging->name);
  request->length = used;
  request->folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return used != (size_t)-1 && request->folder >= 0 ? 0 : -1;
}

/* `fds`: the result pipe, the folder the decoder writes into, the destination and the staging
 * folder (the last three -1 to probe). */
static int SendRequest(int control, const Request *request, const int fds[4]) {
  const int sent[5] = {fds[0], request->folder, fds[1], fds[2], fds[3]};
  return decoder_send_message(control, request->text, request->length, sent, fds[1] >= 0 ? 5 : 2);
}

/* Starts the service for the first request: the launcher gets a socket whose first message is the
 * service's name and proof, whose second is the request, sent once the caller has made its staging
 * folder, and which is then its connection. The launcher forks the service and runs the request
 * itself. Returns the connection, or -1, with the launcher and its pidfd. */
static int Launch(const char *decoder, const char *name, const char *proof, pid_t *launcher,
                  int *pidfd) {
  char *const argv[] = {(char *)decoder, (char *)DECODER_SERVE_ARGUMENT, (char *)"-", NULL};
  int error = 0, ends[2];
  char secrets[DECODER_SERVICE_NAME_SIZE + DECODER_REPLY_SIZE];
  const int length = snprintf(secrets, sizeof secrets, "%s\n%s\n", name, proof);
  if (length < 0 || (size_t)length >= sizeof secrets ||
      socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return -1;
  }
  const int sent = decoder_send_message(ends[0], secrets, (size_t)length, NULL, 0) == 0;
  *launcher = sent ? frontend_spawn(argv, ends[1], -1, pidfd, &error) : -1;
  close(ends[1]);
  if (*launcher > 0) return ends[0];
  close(ends[0]);
  return -1;
}

void frontend_reap_launcher(pid_t launcher) {
  /* ECHILD: the caller's SIGCHLD handling reaped it. */
  while (launcher > 0 && waitpid(launcher, NULL, 0) < 0 && errno == EINTR) {
  }
}

/* The service's answer, NUL-ended, with the descriptor it carries (-1 when none). */
static ssize_t ReceiveReply(int control, char *text, size_t size, int *fd) {
  ssize_t got = decoder_receive_message(control, text, size - 1, fd, 1);
  text[got > 0 ? got : 0] = '\0';
  return got;
}

int frontend_open_service(const char *decoder, char proof[DECODER_REPLY_SIZE], pid_t *launcher,
                          int *pidfd) {
  *launcher = -1;
  *pidfd = -1;
  char name[DECODER_SERVICE_NAME_SIZE];
  Secrets(decoder, name, sizeof name, proof, DECODER_REPLY_SIZE);
  const int control = Connect(name);
  if (control >= 0 || errno != ECONNREFUSED) return control;
  return Launch(decoder, name, proof, launcher, pidfd);
}

int frontend_send_request(int control, char *const *args, int result_fd, int folder_fd,
                          int destination_fd, const FrontendStaging *staging) {
  Request request;
  const int fds[4] = {result_fd, folder_fd, destination_fd, staging != NULL ? staging->folder : -1};
  const int sent =
      BuildRequest(args, staging, &request) == 0 && SendRequest(control, &request, fds) == 0;
  FreeRequest(&request);
  return sent ? 0 : -1;
}

int frontend_read_answer(const char *proof, int control, pid_t *pid, int *pidfd) {
  char reply[DECODER_REPLY_SIZE], given[DECODER_REPLY_SIZE] = "";
  int fd = -1, number = 0;
  struct pollfd answer = {control, POLLIN, 0};
  ssize_t got =
      poll(&answer, 1, kAnswerMs) == 1 ? ReceiveReply(control, reply, sizeof reply, &fd) : -1;
  /* Only the service this process started knows the proof: a process that took its name once
   * it had ended cannot answer for it, and what it wrote into the result pipe is not used. */
  if (got > 0 && fd >= 0 && sscanf(reply, "started %d %63s", &number, given) == 2 && number > 0 &&
      strcmp(given, proof) == 0) {
    *pid = (pid_t)number;
    *pidfd = fd;
    return 1;
  }
  if (fd >= 0) close(fd);
  return got > 0 ? 0 : -1;
}

int frontend_service_status(int control) {
  char reply[DECODER_REPLY_SIZE];
  int fd, number;
  ssize_t got = ReceiveReply(control, reply, sizeof reply, &fd);
  if (fd >= 0) close(fd);
  if (got <= 0) return -1;
  if (sscanf(reply, "ended exited %d", &number) == 1) return (number & 0xff) << 8;
  if (sscanf(reply, "ended signal %d", &number) == 1) return number & 0x7f;
  return -1;
}
