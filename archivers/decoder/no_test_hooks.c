/*
 * Answers both test hooks with constants, ignoring their arguments.
 */
#include "decoder/test_hooks.h"

int decoder_test_hook(const char *archive, char *message, size_t message_size) {
  (void)archive;
  (void)message;
  (void)message_size;
  return -1;
}

int decoder_test_fault(const char *archive, const char *step) {
  (void)archive;
  (void)step;
  /* Zero lets decoder_serve open the caller's pidfd. */
  return 0;
}
