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
const Probe kProbes[] = {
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

// Each probe sees only what its own reads delivered; the rest of the buffer is zero.
bool Matches(ArcOsFile file, const Probe &probe) {
  unsigned char buffer[kProbeBufferSize] = {0};
  uint32_t filled = 0;
  for (int i = 0; i < probe.read_count; ++i) {
    const ProbeRead &read = probe.reads[i];
    ArcOsSeek(file, read.offset, read.from_end);
    ArcOsRead(file, buffer + filled, read.length);
    filled += read.length;
  }
  return memcmp(buffer, probe.signature, probe.signature_length) == 0;
}

}  // namespace

ArcFormat ArcDetectFormat(ArcWindow window, const char *path) {
  ArcOsFile file;
  if (!ArcOsOpenForProbe(path, &file)) {
    ArcWarn(window, "対象のファイルが開けません");
    return ARC_FORMAT_NONE;
  }
  ArcFormat format = ARC_FORMAT_NONE;
  for (const Probe &probe : kProbes) {
    if (Matches(file, probe)) {
      format = probe.format;
      break;
    }
  }
  ArcOsClose(file);
  return format;
}
