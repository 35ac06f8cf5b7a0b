/* records_posix.c - what a decoder sends on its result channel before the result: members about
 * to be written, members listed, and the question for a password, answered on the same
 * channel (a socket then, see protocol.h). */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "decoder/protocol.h"
#include "frontend/frontend_posix.h"

/* A listing record: "SIZE PACKED MODIFIED KIND ENCRYPTED METHOD NAME" (MODIFIED "-" when not
 * told, METHOD "-" when none). Fields of another shape drop the record. */
static void Listed(char *record, ArcExtractOptions *options) {
  char *fields[6];
  char *at = record;
  for (int i = 0; i < 6; ++i) {
    char *space = strchr(at, ' ');
    if (space == NULL) return;
    *space = '\0';
    fields[i] = at;
    at = space + 1;
  }
  ArcMemberInfo member = {
      .name = at,
      .size = strtoll(fields[0], NULL, 10),
      .packed_size = strtoll(fields[1], NULL, 10),
      .has_time = strcmp(fields[2], "-") != 0,
      .modified = strtoll(fields[2], NULL, 10),
      .kind = fields[3][0],
      .encrypted = fields[4][0] == '1',
      .method = strcmp(fields[5], "-") == 0 ? "" : fields[5],
  };
  options->listed(options->context, &member);
}

/* The caller's password, or none, as the decoder reads it: '1', the password and a NUL, or
 * "0" and a NUL. The caller is asked once a request: a decoder that asks again (it could only
 * be one gone wrong) gets none. The copy here is wiped once sent. */
static void AnswerPassword(ArcExtractOptions *options, int channel, int *asked) {
  char answer[DECODER_PASSWORD_SIZE + 2];
  memset(answer, 0, sizeof answer);
  const int given = options->password != NULL && !(*asked)++ &&
                    options->password(options->context, answer + 1, DECODER_PASSWORD_SIZE) != 0;
  answer[0] = given ? '1' : '0';
  answer[DECODER_PASSWORD_SIZE + 1] = '\0';
  size_t length = given ? strlen(answer) + 1 : 2;
  for (size_t sent = 0; sent < length;) {
    ssize_t put = write(channel, answer + sent, length - sent);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    sent += (size_t)put;
  }
  explicit_bzero(answer, sizeof answer);
}

void frontend_take_records(char *text, size_t *length, ArcExtractOptions *options, int channel,
                           int *asked) {
  size_t start = 0;
  while (start < *length &&
         (text[start] == DECODER_MEMBER_MARK || text[start] == DECODER_LISTING_MARK ||
          text[start] == DECODER_PASSWORD_MARK)) {
    char *end = memchr(text + start, '\0', *length - start);
    if (end == NULL) break;
    char *record = text + start + 1;
    if (text[start] == DECODER_MEMBER_MARK && options->member != NULL) {
      options->member(options->context, record);
    } else if (text[start] == DECODER_LISTING_MARK && options->listed != NULL) {
      Listed(record, options);
    } else if (text[start] == DECODER_PASSWORD_MARK) {
      AnswerPassword(options, channel, asked);
    }
    start = (size_t)(end - text) + 1;
  }
  memmove(text, text + start, *length - start);
  *length -= start;
}
