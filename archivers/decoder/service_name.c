#include <stdint.h>
#include <stdio.h>

#include "decoder/protocol.h"

/* One service per decoder binary, caller and user: a front-end of another installation in the
 * same process gets a service of its own. */
void decoder_service_name(const char *decoder, long caller, unsigned long user, char *name,
                          size_t size) {
  uint64_t hash = 14695981039346656037u; /* FNV-1a */
  for (const unsigned char *c = (const unsigned char *)decoder; *c != '\0'; ++c) {
    hash = (hash ^ *c) * 1099511628211u;
  }
  snprintf(name, size, "arclib-decoder/%lu/%ld/%016llx", user, caller, (unsigned long long)hash);
}
