/* codecs.h - the codec libraries few archives need (bzip2, xz, zstd, Nettle), loaded by the
 * decoder only once a member needs one (codecs.c). */
#ifndef ARCHIVERS_DECODER_CODECS_H
#define ARCHIVERS_DECODER_CODECS_H

#include <stddef.h>

/* Before the decoder confines itself: finds the file of each library not loaded yet, beside
 * libz, and opens it (O_PATH) into `fds`, at most `room` of them, for Landlock to let the
 * decoder read exactly those files; a library not found there is loaded at once. In a test
 * build, an archive named "decoder-fault-load-<soname>..." has that library taken as missing.
 * Returns the count. */
size_t decoder_codecs_find(int *fds, size_t room, const char *archive);

/* Loads every library now: the service, before it forks workers that inherit them. */
void decoder_codecs_load_all(void);

/* The sonames of the libraries loaded, one space before each, into `text` ("" for none). */
void decoder_codecs_loaded(char *text, size_t size);

#endif
