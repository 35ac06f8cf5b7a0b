/* decoder.h - the decoder's two ways of running: one request a process (main.c), or a
 * service that forks a worker per request (service.c). */
#ifndef ARCHIVERS_DECODER_DECODER_H
#define ARCHIVERS_DECODER_DECODER_H

/* Loads what the core would otherwise open from /usr and /etc once confined. */
void decoder_prepare(void);

/* For a worker forked before its request: the seccomp filter, with the calls that confining
 * itself for the request still takes. Returns 0, or -1 with errno set. */
int decoder_filter_ahead(void);

/* Runs one request: `args` are the arguments after the program's name (protocol.h). Reports
 * the result on DECODER_RESULT_FD and returns the exit status. */
int decoder_run(char *const *args);

/* Ends the request from wherever the decoder is: `message` is its result, reported as at the
 * end of a request, and the process exits. */
_Noreturn void decoder_abandon(int code, const char *message);

/* The launcher of a service bound to `name`, whose answers to its caller carry `proof`: it takes
 * the request waiting on `first`, forks the service, which serves the caller's connections to
 * `name`, and runs that request itself; it returns DECODER_NOT_TAKEN when there was none. */
int decoder_serve(const char *name, const char *proof, int first);

#endif
