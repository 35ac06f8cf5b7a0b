/* frontend_posix.h - the parts of the Linux front-end that start and reach decoders. */
#ifndef ARCHIVERS_FRONTEND_FRONTEND_POSIX_H
#define ARCHIVERS_FRONTEND_FRONTEND_POSIX_H

#include <sys/types.h>

#include "arclib/arclib.h"
#include "decoder/protocol.h"

struct FrontendStaging; /* publish_posix.h */

/* Starts the decoder `argv` with descriptors 0 to 2 on /dev/null, `result_fd` (when not -1) as
 * DECODER_RESULT_FD, `folder_fd` (when not -1) as DECODER_DESTINATION_FD and nothing else, every
 * signal blocked (the decoder unblocks them; the caller's ignored signals stay ignored, as across
 * any execve), and the environment it may inherit, with this process's pid in
 * DECODER_PARENT_VARIABLE. Returns its pid with its pidfd in *pidfd (made by the start itself
 * where the kernel can, so it is never another process's; -1 when there is none), or -1 with
 * the reason in *error. */
pid_t frontend_spawn(char *const argv[], int result_fd, int folder_fd, int *pidfd, int *error);

/* The environment entries a decoder inherits, NULL-ended, in `out` of `size` entries. */
void frontend_decoder_environment(char **out, size_t size);

/* The connection for a request to this process's service for `decoder`, opened before the
 * request is put together, so that a service not there yet starts while the caller makes the
 * staging folder. Its launcher then runs the request (protocol.h): *launcher and *pidfd are the
 * launcher's, a child of the caller's (-1 otherwise). `proof` gets what the service's answers
 * carry (frontend_read_answer). -1 when there is no service to be had: the caller starts a
 * decoder of its own. */
int frontend_open_service(const char *decoder, char proof[DECODER_REPLY_SIZE], pid_t *launcher,
                          int *pidfd);

/* Sends the request `args` (the eight arguments after the decoder's name) with the result
 * pipe's write end, the folder the decoder writes into, the destination and the staging folder in
 * it (-1, -1 and NULL to probe) on `control`. -1 when it could not be sent: the caller then closes
 * the connection and starts a decoder of its own. */
int frontend_send_request(int control, char *const *args, int result_fd, int folder_fd,
                          int destination_fd, const struct FrontendStaging *staging);

/* Reaps the launcher frontend_open_service started, once it has ended (nothing for -1). */
void frontend_reap_launcher(pid_t launcher);

/* The answer of the service on `control`: 1 with the worker's pid and pidfd when one took the
 * request, 0 when the service refused it or the answer does not carry `proof` (it is not the
 * service's), -1 when nothing said anything. */
int frontend_read_answer(const char *proof, int control, pid_t *pid, int *pidfd);

/* The wait status the service reports for the worker; -1 when it cannot tell. */
int frontend_service_status(int control);

/* Hands the records at the start of `text` (`*length` bytes) that the decoder sent before its
 * result to `options` and drops them: members about to be written, members listed, and the
 * question for a password, answered on `channel` (the caller asked once: `*asked` counts).
 * A record not yet whole stays. */
void frontend_take_records(char *text, size_t *length, ArcExtractOptions *options, int channel,
                           int *asked);

#endif
