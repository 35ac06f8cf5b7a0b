#include "decoder/test_hooks.h"

#include <stddef.h>

int decoder_test_hook(const char *archive, char *message, size_t message_size) {
  (void)archive;
  (void)message;
  (void)message_size;
  return -1;
}

const char *decoder_test_withheld_library(const char *archive) {
  (void)archive;
  return NULL;
}
