// driver - loads one archiver library and calls its entry point once per command line, as
// arclib does:
//   driver LIBRARY ENTRY 'COMMAND LINE' ['COMMAND LINE' ...]
// With one line it prints nothing; the exit status is 0 on a result of 0, 1 otherwise (the
// result on stderr). With several it prints each result ("0x0") on a line of its own.
#include <dlfcn.h>

#include <cstdio>

#include "arclib/archiver_abi.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s LIBRARY ENTRY 'COMMAND LINE' ...\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto entry = reinterpret_cast<ArcCommandEntry>(dlsym(library, argv[2]));
  if (entry == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    dlclose(library);
    return 2;
  }
  int failed = 0;
  for (int i = 3; i < argc; ++i) {
    int result = entry(nullptr, argv[i], nullptr, 0);
    if (argc > 4) std::printf("0x%x\n", static_cast<unsigned>(result));
    if (result != 0 && argc == 4) std::fprintf(stderr, "result 0x%x\n", result);
    failed |= result != 0;
  }
  dlclose(library);
  return failed;
}
