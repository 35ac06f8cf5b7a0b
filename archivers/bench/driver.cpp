// driver - loads one archiver library and calls its entry point once, as arclib does:
//   driver LIBRARY ENTRY 'COMMAND LINE'
// Prints nothing; the exit status is 0 on a result of 0, 1 otherwise (the result on stderr).
#include <dlfcn.h>

#include <cstdio>

#include "arclib/archiver_abi.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LIBRARY ENTRY 'COMMAND LINE'\n", argv[0]);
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
  int result = entry(nullptr, argv[3], nullptr, 0);
  dlclose(library);
  if (result != 0) std::fprintf(stderr, "result 0x%x\n", result);
  return result == 0 ? 0 : 1;
}
