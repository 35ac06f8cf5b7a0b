// Zelvorn - extracts each archive named on its command line, one request per argument.
#include <string>

#include "arclib/arclib.h"
#include "programs/common/console.h"

int main(int argc, char **argv) {
  std::vector<std::string> requests = ProgramArguments(argc, argv);
  PrintBanner();
  if (requests.empty()) {
    PrintText("パラメータが足りません\n");
    PrintText("Zelvorn.exe archive \"extract dir\" -options\n\n");
    PrintText("options:\n");
    PrintText("-d Extract Windows Desktop\n");
    PrintText("-a Extract Same Folder\n");
    PrintText("-c Create Folder\n");
    PrintText("-o Open Folder\n");
  }
  for (const std::string &request : requests) {
    if (ArcExtract(nullptr, request.c_str())) continue;
    PrintText("[");
    PrintBytes(request.c_str());
    PrintText("]\n解凍できません\n");
  }
  PrintClosingPromptAndWait();
  return 0;
}
