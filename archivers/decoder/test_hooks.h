/* test_hooks.h - misbehaviour on demand, compiled into the test build's decoder only. */
#ifndef ARCHIVERS_DECODER_TEST_HOOKS_H
#define ARCHIVERS_DECODER_TEST_HOOKS_H

#include <stddef.h>

/* Runs the hook the archive's file name asks for, once the decoder is confined. Returns the
 * result to report, or -1 when there is no hook (always so in the shipped decoder). */
int decoder_test_hook(const char *archive, char *message, size_t message_size);

/* The codec library the archive's file name asks to take as missing,
 * "decoder-hook-without-<soname>-..." (the request runs as usual otherwise); NULL when none is
 * (always so in the shipped decoder). */
const char *decoder_test_withheld_library(const char *archive);

#endif
