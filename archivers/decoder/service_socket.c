/* The service's socket: its name, its address, and messages that carry descriptors. Shared by
 * the service, the front-end's client and the tests. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "decoder/protocol.h"

/* Gives a decoder service an abstract Unix socket address derived from its caller, and carries
   messages with open descriptors over it. A keyed hash turns a purpose, caller and decoder path
   into a hex secret, and such text can serve as the token that ends a service name. Connecting
   turns that name into an address. Messages then travel as whole SOCK_SEQPACKET records, with at
   most kMaxDescriptors descriptors beside the data in either direction. Failures are reported as
   -1 with errno set. */
enum { kMaxDescriptors = 5 };

/* SipHash-2-4: a keyed hash whose outputs tell nothing of the key. */
static uint64_t Rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

static void Rounds(uint64_t v[4], int count) {
  for (int i = 0; i < count; ++i) {
    v[0] += v[1], v[1] = Rotate(v[1], 13), v[1] ^= v[0], v[0] = Rotate(v[0], 32);
    v[2] += v[3], v[3] = Rotate(v[3], 16), v[3] ^= v[2];
    v[0] += v[3], v[3] = Rotate(v[3], 21), v[3] ^= v[0];
    v[2] += v[1], v[1] = Rotate(v[1], 17), v[1] ^= v[2], v[2] = Rotate(v[2], 32);
  }
}

static uint64_t SipHash(const unsigned char key[16], const unsigned char *data, size_t length) {
  uint64_t k0, k1;
  memcpy(&k0, key, 8);
  memcpy(&k1, key + 8, 8);
  uint64_t v[4] = {k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull,
                   k0 ^ 0x6c7967656e657261ull, k1 ^ 0x7465646279746573ull};
  /* Runs while at <= length so that a last block always carries the length, even with no bytes
     left. For 11 bytes, the second pass packs bytes 8 to 10 and puts 11 in the top byte; for 8
     bytes, the second pass holds only the length. */
  for (size_t at = 0; at <= length; at += 8) {
    uint64_t word = 0;
    const size_t left = length - (at < length ? at : length);
    if (left >= 8) {
      memcpy(&word, data + at, 8);
    } else {
      for (size_t i = 0; i < left; ++i) word |= (uint64_t)data[at + i] << (8 * i);
      word |= (uint64_t)(length & 0xff) << 56;
    }
    v[3] ^= word;
    Rounds(v, 2);
    v[0] ^= word;
    if (left < 8) break;
  }
  v[2] ^= 0xff;
  Rounds(v, 4);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

void decoder_service_secret(const unsigned char key[16], const char *what, const char *decoder,
                            long caller, char *text, size_t size) {
  char input[4200];
  /* The newlines keep neighbouring fields apart: without them, "a" with caller 12 and "a1" with
     caller 2 would start alike. */
  const int length = snprintf(input, sizeof input, "%s\n%ld\n%s", what, caller, decoder);
  /* snprintf returns the length it wanted, not what it wrote, so an over-long input is cut to the
     buffer before hashing. */
  const size_t used = length < 0                      ? 0
                      : (size_t)length < sizeof input ? (size_t)length
                                                      : sizeof input;
  /* Sixteen hex digits and the terminator: a smaller size than 17 cuts the secret short. */
  snprintf(text, size, "%016llx",
           (unsigned long long)SipHash(key, (const unsigned char *)input, used));
}

/* One service per decoder binary, caller and user: a front-end of another installation in the
 * same process gets a service of its own. The token is the caller's secret. */
void decoder_service_name(const char *decoder, long caller, unsigned long user, const char *token,
                          char *name, size_t size) {
  uint64_t hash = 14695981039346656037u; /* FNV-1a */
  for (const unsigned char *c = (const unsigned char *)decoder; *c != '\0'; ++c) {
    hash = (hash ^ *c) * 1099511628211u;
  }
  /* Hashing shrinks a path of any length to 16 digits. With user 1000, caller 4321 and a 16-digit
     token the name takes 58 bytes, well within a socket address. */
  snprintf(name, size, "arclib-decoder/%lu/%ld/%016llx/%s", user, caller, (unsigned long long)hash,
           token);
}

socklen_t decoder_service_address(const char *name, struct sockaddr_un *address) {
  const size_t length = strlen(name);
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  /* One byte goes to the leading zero, so with Linux's 108-byte sun_path a name may have 107
     bytes. The result 0 means too long. */
  if (length + 1 > sizeof address->sun_path) return 0;
  memcpy(address->sun_path + 1, name, length); /* sun_path[0] = '\0': abstract */
  /* The exact length matters: in an abstract address every counted byte belongs to the name, so
     trailing zeros would name another socket. */
  return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + length);
}

int decoder_service_connect(const char *name) {
  struct sockaddr_un address;
  const socklen_t size = decoder_service_address(name, &address);
  if (size == 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  /* Returns -1 when socket() failed, or the connected descriptor, which the caller must close. */
  if (fd < 0 || connect(fd, (struct sockaddr *)&address, size) == 0) return fd;
  /* close() may overwrite errno, and the caller needs the reason connect() failed. */
  const int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

int decoder_send_message(int socket, const void *data, size_t length, const int *fds,
                         size_t count) {
  /* The union aligns the byte buffer for a cmsghdr. */
  union {
    struct cmsghdr header;
    char space[CMSG_SPACE(kMaxDescriptors * sizeof(int))];
  } ancillary;
  struct iovec part = {(void *)data, length};
  struct msghdr message = {.msg_iov = &part, .msg_iovlen = 1};
  if (count > kMaxDescriptors) {
    errno = EINVAL;
    return -1;
  }
  if (count > 0) {
    message.msg_control = ancillary.space;
    message.msg_controllen = CMSG_SPACE(count * sizeof(int));
    struct cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(count * sizeof(int));
    memcpy(CMSG_DATA(header), fds, count * sizeof(int));
  }
  /* MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could end the
     process. The sender still owns its descriptors afterwards. */
  return sendmsg(socket, &message, MSG_NOSIGNAL) == (ssize_t)length ? 0 : -1;
}

ssize_t decoder_receive_message(int socket, void *data, size_t size, int *fds, size_t max) {
  union {
    struct cmsghdr header;
    char space[CMSG_SPACE(kMaxDescriptors * sizeof(int))];
  } ancillary;
  struct iovec part = {data, size};
  struct msghdr message = {.msg_iov = &part,
                           .msg_iovlen = 1,
                           .msg_control = ancillary.space,
                           .msg_controllen = sizeof ancillary.space};
  /* Filled before receiving, so that after a failure or a message with fewer descriptors the
     unused slots read -1. */
  for (size_t i = 0; i < max; ++i) fds[i] = -1;
  ssize_t got;
  do {
    got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  struct cmsghdr *header = got >= 0 ? CMSG_FIRSTHDR(&message) : NULL;
  if (header != NULL && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
    /* The payload size gives the count: 12 bytes after the header are three 4-byte descriptors. */
    const size_t received = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < received; ++i) {
      int fd;
      memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      if (i < max) {
        fds[i] = fd;
      } else {
        close(fd); /* more than asked for */
      }
    }
  }
  /* A cut message is refused whole. Descriptors that did arrive are already open in this process
     and would leak unless closed here. */
  if (got >= 0 && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    for (size_t i = 0; i < max; ++i) {
      if (fds[i] >= 0) close(fds[i]);
      fds[i] = -1;
    }
    errno = EMSGSIZE;
    return -1;
  }
  /* May be 0, as when the peer has closed; otherwise the caller now owns the descriptors in fds. */
  return got;
}
