/* test_hooks.h - misbehaviour on demand, compiled into the test build's decoder only. */
#ifndef ARCHIVERS_DECODER_TEST_HOOKS_H
#define ARCHIVERS_DECODER_TEST_HOOKS_H

#include <stddef.h>

/* Runs the hook the archive's file name asks for, once the decoder is confined. Returns the
 * result to report, or -1 when there is no hook (always so in the shipped decoder). */
int decoder_test_hook(const char *archive, char *message, size_t message_size);

/* Whether the archive's file name, "decoder-fault-<step>...", asks that `step` fail as if the
 * system had refused it. Always 0 in the shipped decoder. */
int decoder_test_fault(const char *archive, const char *step);

#endif
