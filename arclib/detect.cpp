// detect.cpp - ArcDetectFormat: the format of a file from bytes at fixed places.
#include <string.h>

#include "arclib/internal.h"
#include "arclib/platform.h"

namespace {

struct ProbeRead {
  int32_t offset;
  int from_end;
  uint32_t length;
};

// A probe's reads fill the buffer one after another, from its start; the signature is
// compared with the buffer's first bytes.
struct Probe {
  ProbeRead reads[2];
  int read_count;
  const char *signature;
  uint32_t signature_length;
  ArcFormat format;
};

// The order is part of the answer: a file that fits two probes gets the earlier one
// (Chromakey before all, ACE before RAR).
constexpr Probe kProbes[] = {
    {{{766, 0, 2}}, 1, "96", 2, ARC_FORMAT_CHROMAKEY},
    {{{2, 0, 3}}, 1, "-lh", 3, ARC_FORMAT_LZH},
    {{{0, 0, 5}}, 1, "PK", 2, ARC_FORMAT_ZIP},
    {{{0, 0, 5}}, 1, "MSCF", 4, ARC_FORMAT_CAB},
    {{{0, 0, 3}}, 1, "GCA", 3, ARC_FORMAT_GCA},
    // Starts with <<< and its fifth- to third-last bytes are ---. In a file shorter than
    // five bytes the tail seek is refused and the read goes on after the first one.
    {{{0, 0, 3}, {-5, 1, 3}}, 2, "<<<---", 6, ARC_FORMAT_ISH},
    {{{9, 0, 3}}, 1, "ACE", 3, ARC_FORMAT_ACE},
    {{{0, 0, 3}}, 1, "Rar", 3, ARC_FORMAT_RAR},
    {{{0, 0, 3}}, 1, "yz0", 3, ARC_FORMAT_YZ1},
    {{{0, 0, 3}}, 1, "\x1F\x8B\x08", 3, ARC_FORMAT_TAR},
};

const uint32_t kProbeBufferSize = 30;

// Runs the probes in order over a source of seeks and reads. Each probe sees only what
// its own reads delivered; the rest of its buffer is zero.
template <typename Source>
ArcFormat RunProbes(Source &source) {
  for (const Probe &probe : kProbes) {
    unsigned char buffer[kProbeBufferSize] = {0};
    uint32_t filled = 0;
    for (int i = 0; i < probe.read_count; ++i) {
      const ProbeRead &read = probe.reads[i];
      source.Seek(read.offset, read.from_end);
      source.Read(buffer + filled, read.length);
      filled += read.length;
    }
    if (memcmp(buffer, probe.signature, probe.signature_length) == 0) return probe.format;
  }
  return ARC_FORMAT_NONE;
}

// The file itself, one seek and read per probe read.
struct FileSource {
  ArcOsFile file;
  void Seek(int32_t offset, int from_end) { ArcOsSeek(file, offset, from_end); }
  void Read(unsigned char *out, uint32_t length) { ArcOsRead(file, out, length); }
};

// Every probe reads within the first kHeadSize bytes or within the last kTailSize.
constexpr uint32_t kHeadSize = 768;
constexpr uint32_t kTailSize = 5;

constexpr bool ProbesFitSnapshot() {
  for (const Probe &probe : kProbes) {
    for (int i = 0; i < probe.read_count; ++i) {
      const ProbeRead &read = probe.reads[i];
      int64_t end = int64_t(read.offset) + read.length;
      if (read.from_end ? (read.offset < -int32_t(kTailSize) || end > 0)
                        : (read.offset < 0 || end > kHeadSize)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(ProbesFitSnapshot(), "a probe reads outside the snapshot");

// The same seeks and reads served from a snapshot of the file's head and tail, taken
// with one or two reads instead of one per probe.
struct SnapshotSource {
  unsigned char head[kHeadSize];
  unsigned char tail[kTailSize];
  uint32_t head_length = 0;
  bool whole = false;  // the head holds the whole file, which is head_length long
  int64_t position = 0;

  // `size` is the file's size as the open found it (0 also for files that do not tell,
  // as some of /proc): a smaller file is read in one read of its size, and the tail of a
  // larger one with one positioned read there.
  void Take(ArcOsFile file, int64_t size) {
    bool small = size > 0 && size < int64_t(kHeadSize);
    head_length = ArcOsRead(file, head, small ? uint32_t(size) : kHeadSize);
    whole = head_length < kHeadSize || (size > 0 && size <= int64_t(head_length));
    if (!whole) {
      memset(tail, 0, sizeof tail);
      if (size >= int64_t(kTailSize)) ArcOsReadAt(file, size - kTailSize, tail, kTailSize);
    }
  }

  void Seek(int32_t offset, int from_end) {
    if (!from_end) {
      position = offset;
    } else if (!whole) {
      position = offset;  // negative: counted back from the end, within the tail
    } else if (int64_t(head_length) + offset >= 0) {
      position = int64_t(head_length) + offset;
    }  // else refused, as a seek to before the start is
  }

  void Read(unsigned char *out, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i, ++position) {
      if (position < 0) {
        out[i] = tail[kTailSize + position];  // never past the end: the table says so
      } else if (whole && position >= int64_t(head_length)) {
        return;  // the end of the file
      } else {
        out[i] = head[position];
      }
    }
  }
};

}  // namespace

ArcFormat ArcDetectOpenFile(ArcOsFile file, int64_t size) {
  SnapshotSource snapshot;
  snapshot.Take(file, size);
  return RunProbes(snapshot);
}

ArcFormat ArcDetectOpenFileByProbes(ArcOsFile file) {
  FileSource source{file};
  return RunProbes(source);
}

int ArcDescribeOpened(ArcWindow window, const char *path, ArcFileDescription *description) {
  memset(description, 0, sizeof *description);
  ArcOsFile file;
  int64_t size;
  if (!ArcOsOpenForProbe(path, &file, &size, &description->error)) {
    ArcWarn(window, "対象のファイルが開けません");
    return 0;
  }
  description->format =
      ArcDetectLayers(file, size, ArcDetectOpenFile(file, size), &description->layer);
  ArcOsClose(file);
  return 1;
}

int ArcDescribeFile(ArcWindow window, const char *path, ArcFileDescription *description) {
  ArcFileDescription unasked;
  return ArcDescribeOpened(window, path, description != nullptr ? description : &unasked);
}

ArcFormat ArcDetectFormat(ArcWindow window, const char *path) {
  ArcFileDescription description;
  ArcDescribeOpened(window, path, &description);
  return description.format;
}
