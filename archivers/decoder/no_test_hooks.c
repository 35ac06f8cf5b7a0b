#include "decoder/test_hooks.h"

int decoder_test_hook(const char *archive, char *message, size_t message_size) {
  (void)archive;
  (void)message;
  (void)message_size;
  return -1;
}
