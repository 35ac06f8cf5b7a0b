// request_cost - the cost of one request as arclib makes it: load the library, call its entry
// point once, unload it; repeated, and the mean wall time per request printed in ms.
//   request_cost LIBRARY ENTRY 'COMMAND LINE' REQUESTS
// The command line is a printf format given the request's number (%ld), so that each request
// can have a destination of its own.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "arclib/archiver_abi.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s LIBRARY ENTRY 'COMMAND LINE' REQUESTS\n", argv[0]);
    return 2;
  }
  const long requests = std::atol(argv[4]);
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < requests; ++i) {
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto entry = library ? reinterpret_cast<ArcCommandEntry>(dlsym(library, argv[2])) : nullptr;
    if (entry == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      return 2;
    }
    char line[4096];
    std::snprintf(line, sizeof line, argv[3], i);
    char message[512] = "";
    int result = entry(nullptr, line, message, sizeof message);
    dlclose(library);
    if (result != 0) {
      std::fprintf(stderr, "result 0x%x: %s (%s)\n", result, message, line);
      return 1;
    }
  }
  std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", spent.count() / static_cast<double>(requests));
  return 0;
}
