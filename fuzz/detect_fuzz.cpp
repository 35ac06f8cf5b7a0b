// ArcDetectFormat on the input written to a file: one format or none, no warning for a
// file that opens, the snapshot path agreeing with one read per probe, and the OS's wider
// recognition answering only where the fixed probes found nothing.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "arclib/internal.h"
#include "fuzz_support.h"
#include "ui_recorder.h"

namespace {

const ArcFormat kAllFormats = ARC_FORMAT_CHROMAKEY | ARC_FORMAT_LZH | ARC_FORMAT_ZIP |
                              ARC_FORMAT_CAB | ARC_FORMAT_GCA | ARC_FORMAT_ISH | ARC_FORMAT_RAR |
                              ARC_FORMAT_ACE | ARC_FORMAT_YZ1 | ARC_FORMAT_TAR;

ArcWindow TestWindow() { return reinterpret_cast<ArcWindow>(static_cast<uintptr_t>(0x1234)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = fuzz::ProcessScratch("detect-fuzz") + "/probe.bin";
  FUZZ_CHECK(fuzz::WriteBytes(path, data, size), "cannot write %s", path.c_str());

  ArcFormat format = ArcDetectFormat(TestWindow(), path.c_str());
  FUZZ_CHECK((format & ~kAllFormats) == 0 && (format & (format - 1)) == 0, "detection answered %#x",
             format);
  FUZZ_CHECK(TakeUiEvents().empty(), "a warning for a file that opens");

  ArcOsFile file;
  int64_t file_size = -1;
  FUZZ_CHECK(ArcOsOpenForProbe(path.c_str(), &file, &file_size, nullptr), "cannot open %s",
             path.c_str());
  FUZZ_CHECK(file_size == int64_t(size), "size %lld, written %zu", (long long)file_size, size);
  ArcFormat by_probes = ArcDetectOpenFileByProbes(file);
  FUZZ_CHECK(ArcOsSeek(file, 0, 0), "cannot seek back");
  ArcFormat from_snapshot = ArcDetectOpenFile(file, file_size);
  uint32_t layer = 0;
  ArcFormat widened = ArcDetectLayers(file, file_size, from_snapshot, &layer);
  ArcOsClose(file);
  FUZZ_CHECK(by_probes == from_snapshot && widened == format,
             "%zu bytes: one read per probe %#x, snapshot %#x, widened %#x, ArcDetectFormat %#x",
             size, by_probes, from_snapshot, widened, format);
  // What this OS recognises beyond the fixed probes only answers where they found nothing.
  FUZZ_CHECK(from_snapshot == ARC_FORMAT_NONE || format == from_snapshot,
             "%zu bytes: the probes said %#x, ArcDetectFormat %#x", size, from_snapshot, format);
  // Nothing but the signature bytes decide: a file shorter than 768 bytes is no Chromakey.
  if (size < 768) FUZZ_CHECK(format != ARC_FORMAT_CHROMAKEY, "Chromakey from %zu bytes", size);
  return 0;
}
