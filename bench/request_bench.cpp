// request_bench - the library's own cost per request: detection, the library check, and a
// whole ArcExtract (detection, check, load, call, release). The archiver libraries are the
// tests' stand-ins, copied beside this program; without ARCLIB_FAKE_LOG they do nothing
// and return 0, so what is timed is arclib and the dynamic loader.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "arclib/arclib.h"

namespace {

struct Sample {
  const char *name;
  const char *file;
  ArcFormat format;
  std::string head;  // signature bytes; the rest of the 1 kB file is zero
};

// 1 kB each, so that detection takes both its reads, the head's and the tail's.
const Sample kSamples[] = {
    {"zip", "a.zip", ARC_FORMAT_ZIP, std::string("PK\x03\x04", 4)},
    {"lzh", "a.lzh", ARC_FORMAT_LZH, std::string("\x20\x00-lh5-", 7)},
    {"cab", "a.cab", ARC_FORMAT_CAB, std::string("MSCF\0\0\0\0", 8)},
    {"rar", "a.rar", ARC_FORMAT_RAR, std::string("Rar!\x1a\x07\x00", 7)},
    {"tgz", "a.tgz", ARC_FORMAT_TAR, std::string("\x1f\x8b\x08\x00", 4)},
};
constexpr size_t kSampleSize = 1024;

std::string g_scratch;  // the scratch folder, with a trailing '/'

bool WriteSample(const Sample &sample) {
  std::string bytes = sample.head;
  bytes.resize(kSampleSize, '\0');
  FILE *file = fopen((g_scratch + sample.file).c_str(), "wb");
  if (file == nullptr) return false;
  bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && written;
}

void RemoveScratch() {
  for (const Sample &sample : kSamples) {
    std::string stem = sample.file;
    stem.resize(stem.find('.'));
    rmdir((g_scratch + "out/" + stem).c_str());
    unlink((g_scratch + sample.file).c_str());
  }
  rmdir((g_scratch + "out").c_str());
  rmdir(g_scratch.c_str());
}

void Detect(benchmark::State &state, const Sample *sample) {
  std::string path = g_scratch + sample->file;
  for (auto _ : state) {
    if (ArcDetectFormat(nullptr, path.c_str()) != sample->format) {
      state.SkipWithError("wrong format");
      break;
    }
  }
}

void CheckOne(benchmark::State &state, const Sample *sample) {
  for (auto _ : state) {
    if (ArcCheckLibraries(nullptr, sample->format, ARC_CHECK_ONE) != sample->format) {
      state.SkipWithError("stand-in library missing beside request_bench");
      break;
    }
  }
}

void CheckAll(benchmark::State &state) {
  const ArcFormat all = 1023;  // the ten formats
  for (auto _ : state) {
    if (ArcCheckLibraries(nullptr, ARC_FORMAT_NONE, ARC_CHECK_ALL) != all) {
      state.SkipWithError("stand-in library missing beside request_bench");
      break;
    }
  }
}

void Extract(benchmark::State &state, const Sample *sample, const char *options) {
  std::string request = g_scratch + sample->file + " \"" + g_scratch + "out/\"" + options;
  for (auto _ : state) {
    if (ArcExtract(nullptr, request.c_str()) != 1) {
      state.SkipWithError("ArcExtract failed");
      break;
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Stand-ins that log would time the log, not the library.
  unsetenv("ARCLIB_FAKE_LOG");
  unsetenv("ARCLIB_FAKE_RESULT");
  char folder[] = "/tmp/arclib-request-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  g_scratch = std::string(folder) + "/";
  bool ready = mkdir((g_scratch + "out").c_str(), 0777) == 0;
  for (const Sample &sample : kSamples) ready = ready && WriteSample(sample);
  if (!ready) {
    fprintf(stderr, "cannot write the samples into %s\n", folder);
    RemoveScratch();
    return 1;
  }

  for (const Sample &sample : kSamples) {
    benchmark::RegisterBenchmark((std::string("Detect/") + sample.name).c_str(), Detect, &sample);
  }
  for (const Sample &sample : kSamples) {
    benchmark::RegisterBenchmark((std::string("CheckOne/") + sample.name).c_str(), CheckOne,
                                 &sample);
  }
  benchmark::RegisterBenchmark("CheckAll", CheckAll);
  for (const Sample &sample : kSamples) {
    benchmark::RegisterBenchmark((std::string("Extract/") + sample.name).c_str(), Extract, &sample,
                                 "");
  }
  benchmark::RegisterBenchmark("Extract/zip -c", Extract, &kSamples[0], " -c");

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    RemoveScratch();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RemoveScratch();
  return 0;
}
