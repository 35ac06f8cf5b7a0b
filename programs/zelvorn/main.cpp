// Zelvorn - extracts each archive named on its command line, one request per argument.
#include "arclib/arclib.h"
#include "programs/common/console.h"

int main(int argc, char **argv) {
  int count = 0;
  char **requests = ProgramArguments(argc, argv, &count);
  PrintBanner();
  if (count == 0) {
    PrintText("パラメータが足りません\n");
    PrintText("Zelvorn.exe archive \"extract dir\" -options\n\n");
    PrintText("options:\n");
    PrintText("-d Extract Windows Desktop\n");
    PrintText("-a Extract Same Folder\n");
    PrintText("-c Create Folder\n");
    PrintText("-o Open Folder\n");
  }
  for (int i = 0; i < count; ++i) {
    if (ArcExtract(nullptr, requests[i])) continue;
    PrintText("[");
    PrintBytes(requests[i]);
    PrintText("]\n解凍できません\n");
  }
  PrintClosingPromptAndWait();
  return 0;
}
