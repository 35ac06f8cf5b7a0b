/* frontend_posix.h - the parts of the Linux front-end that start and reach decoders. */
#ifndef ARCHIVERS_FRONTEND_FRONTEND_POSIX_H
#define ARCHIVERS_FRONTEND_FRONTEND_POSIX_H

#include <sys/types.h>

/* Starts the decoder `argv` with descriptors 0 to 2 on /dev/null, `result_fd` (when not -1) as
 * DECODER_RESULT_FD and nothing else, the default signal handling and the environment it may
 * inherit. Returns its pid, or -1 with the reason in *error. */
pid_t frontend_spawn(char *const argv[], int result_fd, int *error);

/* The environment entries a decoder inherits, NULL-ended, in `out` of `size` entries. */
void frontend_decoder_environment(char **out, size_t size);

/* A request in this process's decoder service (decoder/service.c). */
typedef struct ServiceWorker {
  pid_t pid;
  int pidfd;
  int control; /* the request's connection, which brings the wait status */
} ServiceWorker;

enum { kHandedOver = 0, kNotHandedOver = -1, kMaybeHandedOver = 1 };

/* Hands the request `args` (the eight arguments after the decoder's name) with the result
 * pipe's write end to the service of `decoder` for this process, starting the service when
 * there is none. kNotHandedOver: no worker has it, and the caller starts a decoder of its own;
 * kMaybeHandedOver: the service ended between taking it and answering, so only the pipe can
 * tell. */
int frontend_hand_over(const char *decoder, char *const *args, int result_fd,
                       ServiceWorker *worker);

/* The wait status the service reports for the worker; -1 when it cannot tell. */
int frontend_service_status(int control);

#endif
