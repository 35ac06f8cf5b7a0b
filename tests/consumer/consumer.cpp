// Detects the format of argv[1] and unpacks it into the folder argv[2].
#include <arclib/arclib.h>

#include <iostream>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  std::cout << "format " << ArcDetectFormat(nullptr, argv[1]) << "\n";
  std::string request = std::string(argv[1]) + " \"" + argv[2] + "/\"";
  return ArcExtract(nullptr, request.c_str()) ? 0 : 1;
}
