/* protocol.h - how a front-end library and the decoder process talk.
 *
 * One decoder per request: the front-end starts the decoder, found beside itself, as
 *   arclib-decoder MODE FORMAT ARCHIVE DESTINATION MEMORY_MB CPU_SECONDS OPEN_FILES SWITCHES
 * MODE is "extract", "list", "test" or "probe" (DESTINATION "-" for all but "extract"); the
 * limits are decimal, 0 for none;
 * SWITCHES holds 'l' to use Landlock, optionally followed by the highest ABI to use, and 's' to
 * use the seccomp filter ("-" for neither), 'm' for member records and 'p' when the caller can
 * give a password. To extract, the decoder is given the folder to write
 * into as descriptor DECODER_DESTINATION_FD, opened by the front-end without following links;
 * DESTINATION only names it, the decoder never opens it.
 * The decoder writes its result to descriptor DECODER_RESULT_FD as the decimal code, one
 * space and the message, and exits with status 0. With 'm', before the result, each member
 * about to be written is a record of its own there: DECODER_MEMBER_MARK, the name (cut to
 * DECODER_MESSAGE_SIZE bytes) and a NUL, in one write. To list, each member is such a record
 * marked DECODER_LISTING_MARK: "SIZE PACKED MODIFIED KIND ENCRYPTED METHOD NAME" (decimal; -1
 * for a size not told, MODIFIED "-" when not told, METHOD "-" when none, KIND one of f d l h o,
 * ENCRYPTED 0 or 1). With 'p' the result descriptor is a socket: at the first encrypted
 * member the decoder sends DECODER_PASSWORD_MARK and a NUL and reads the answer there, '1',
 * the password (at most DECODER_PASSWORD_SIZE bytes) and a NUL, or "0" and a NUL for none; the
 * password thus never appears in argv or the environment. Anything else (no result, a signal,
 * another exit status) means the decoder did not finish.
 *
 * The service (decoder/service.c): `arclib-decoder --serve -` is given a SOCK_SEQPACKET socket as
 * descriptor 3. Its first message holds NAME and PROOF, one line each (so that no other process
 * sees them), and its second the first request, as on a connection below: the socket is that
 * request's connection. The launcher binds the abstract Unix socket NAME, forks the service,
 * which serves the process that started it on NAME, and runs the first request itself, as a
 * decoder started with its arguments would (it exits with DECODER_NOT_TAKEN, with no result,
 * when it did not take it); the service keeps the first connection, as for any request.
 * Both come from a secret of the caller's process (decoder_service_secret): the name cannot be
 * guessed before it is bound, and the service's answers carry PROOF, which a process that
 * binds the name once the service has ended cannot give. A request is
 * one connection: the client sends one message, the eight arguments above, the umask in octal and
 * the environment entries the decoder inherits, each ending in NUL (to extract, then the name of
 * the staging folder in the destination: the one string without '='), with the descriptors of
 * the result pipe, the caller's working folder and, to extract, the folder the decoder writes
 * into and the destination. The service removes the staging folder when the caller ends before
 * it has sent "done" on the connection. A worker of the service takes it, runs exactly
 * as a decoder started with those arguments would, and answers "started PID PROOF" with its pidfd
 * (or the service answers "refused"); once the service has reaped the worker, "ended exited N"
 * or "ended signal N" follows. A connection from another process is closed unread. */
#ifndef ARCHIVERS_DECODER_PROTOCOL_H
#define ARCHIVERS_DECODER_PROTOCOL_H

#include <stddef.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#define DECODER_PROGRAM "arclib-decoder"
#define DECODER_RESULT_FD 3
#define DECODER_DESTINATION_FD 4
/* A decoder started by a front-end (not by the service) finds its pid here: it ends with it. */
#define DECODER_PARENT_VARIABLE "ARCLIB_DECODER_PARENT"
#define DECODER_ARGUMENT_COUNT 9
#define DECODER_MESSAGE_SIZE 1024
#define DECODER_MEMBER_MARK '\x1F'
#define DECODER_LISTING_MARK '\x1E'
#define DECODER_PASSWORD_MARK '\x1D'
#define DECODER_PASSWORD_SIZE 256
/* The longest record: a listing's fields and a name (cut to fit). */
#define DECODER_RECORD_SIZE 4096

#define DECODER_SERVE_ARGUMENT "--serve"
#define DECODER_NOT_TAKEN 125
#define DECODER_REQUEST_SIZE 16384
#define DECODER_REPLY_SIZE 64
#define DECODER_SERVICE_NAME_SIZE 108

#ifdef __cplusplus
extern "C" {
#endif

/* The socket name (without the abstract namespace's leading NUL) of the service that the
 * decoder at `decoder` runs for process `caller` of user `user`, with the caller's random
 * `token` at its end (an empty token gives the part before it, ending in '/'). */
void decoder_service_name(const char *decoder, long caller, unsigned long user, const char *token,
                          char *name, size_t size);

/* A value only the holder of `key` can make, for `what` ("name" or "proof") of the service of
 * `decoder` for `caller`, as 16 hex digits in `text`. */
void decoder_service_secret(const unsigned char key[16], const char *what, const char *decoder,
                            long caller, char *text, size_t size);

/* The abstract address of the service `name`; its length, 0 when the name does not fit. */
socklen_t decoder_service_address(const char *name, struct sockaddr_un *address);

/* A new socket connected to the service `name`, or -1 with errno set. */
int decoder_service_connect(const char *name);

/* Sends `length` bytes as one message with `count` descriptors (at most 5); 0 when it went
 * whole, -1 otherwise. No SIGPIPE. */
int decoder_send_message(int socket, const void *data, size_t length, const int *fds, size_t count);

/* Receives one message of at most `size` bytes and at most `max` descriptors into `fds` (-1
 * where none came; more are closed). Returns the bytes received, 0 when the peer has gone, -1 on
 * an error or a message cut short (its descriptors closed). */
ssize_t decoder_receive_message(int socket, void *data, size_t size, int *fds, size_t max);

#ifdef __cplusplus
}
#endif

#endif
