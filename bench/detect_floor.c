/* detect_floor - the least a correct fixed-offset detector does per file, to time TypeCheck
 * against:
 *   detect_floor FILE...
 * Per file: open without blocking (a FIFO would block a plain open), fstat (only a regular
 * file is probed, never a folder, FIFO or device), one read of the head, one positioned read
 * of the tail at the size fstat gave (only when the file is longer than the head), close. It
 * compares the signatures too, as that costs next to nothing, and prints one count per format
 * at the end, so that its answers can be checked. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kHead = 768, kTail = 5 };

static const char *const kNames[] = {"NONE", "CHROMAKEY", "LZH", "ZIP", "CAB", "GCA",
                                     "ISH",  "ACE",       "RAR", "YZ1", "TAR"};

static int Has(const unsigned char *head, long length, long offset, const char *signature) {
  long size = (long)strlen(signature);
  return offset + size <= length && memcmp(head + offset, signature, (size_t)size) == 0;
}

/* The same rules as the library's, for a file of `length` head bytes (all of it when
 * below kHead) and, for a longer one, its last kTail bytes. */
static int Classify(const unsigned char *head, long length, const unsigned char *tail) {
  if (Has(head, length, 766, "96")) return 1;
  if (Has(head, length, 2, "-lh")) return 2;
  if (Has(head, length, 0, "PK")) return 3;
  if (Has(head, length, 0, "MSCF")) return 4;
  if (Has(head, length, 0, "GCA")) return 5;
  if (Has(head, length, 0, "<<<")) {
    const unsigned char *end = length < kHead ? head + length - kTail : tail;
    if (length < kHead && length < kTail) {
      if (Has(head, length, 3, "---")) return 6; /* the tail seek is refused */
    } else if (memcmp(end, "---", 3) == 0) {
      return 6;
    }
  }
  if (Has(head, length, 9, "ACE")) return 7;
  if (Has(head, length, 0, "Rar")) return 8;
  if (Has(head, length, 0, "yz0")) return 9;
  if (Has(head, length, 0, "\x1f\x8b\x08")) return 10;
  return 0;
}

int main(int argc, char **argv) {
  long counts[11] = {0};
  long failed = 0;
  for (int i = 1; i < argc; ++i) {
    int fd = open(argv[i], O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      ++failed;
      continue;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd);
      ++failed;
      continue;
    }
    unsigned char head[kHead];
    unsigned char tail[kTail] = {0};
    ssize_t length = read(fd, head, kHead);
    if (length < 0) length = 0;
    if (length == kHead && info.st_size > kHead) {
      if (pread(fd, tail, kTail, info.st_size - kTail) != kTail) memset(tail, 0, sizeof tail);
    } else if (length == kHead) {
      memcpy(tail, head + kHead - kTail, kTail); /* the tail lies within the head */
    }
    close(fd);
    ++counts[Classify(head, (long)length, tail)];
  }
  for (int i = 0; i < 11; ++i) printf("%s\t%ld\n", kNames[i], counts[i]);
  if (failed > 0) printf("unopened\t%ld\n", failed);
  return 0;
}
