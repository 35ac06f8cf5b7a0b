/* interrupt_posix.h - Ctrl-C, SIGTERM and SIGHUP during a request: a caller that leaves them at
 * their default (it would end at once) ends by that signal still, but only once the request
 * has stopped its decoder and removed its staging folder. A caller's own handling is left
 * alone. */
#ifndef ARCHIVERS_FRONTEND_INTERRUPT_POSIX_H
#define ARCHIVERS_FRONTEND_INTERRUPT_POSIX_H

/* A request begins: the signals still at their default are caught until it ends. */
void frontend_interrupt_begin(void);

/* The signal that came since, 0 when none. */
int frontend_interrupted(void);

/* The request has ended. The last one to end restores the defaults and, when a signal came,
 * ends the process by it. */
void frontend_interrupt_end(void);

#endif
