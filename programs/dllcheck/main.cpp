// DllCheck - reports which archiver libraries are installed.
#include "arclib/arclib.h"
#include "programs/common/console.h"

namespace {

struct LibraryLine {
  ArcFormat format;
  const char *line;
};

// Printed in this order, whatever order the libraries were found in: ACE before RAR.
const LibraryLine kLines[] = {
    {ARC_FORMAT_CHROMAKEY, "chromakey.dllが導入済みです Chromakey偽装の抽出が出来ます\n"},
    {ARC_FORMAT_LZH, "unlha32.dllが導入済みです LZH形式の解凍が出来ます\n"},
    {ARC_FORMAT_ZIP, "unzip32.dllが導入済みです ZIP形式の解凍が出来ます\n"},
    {ARC_FORMAT_CAB, "cab32.dllが導入済みです CAB形式の解凍が出来ます\n"},
    {ARC_FORMAT_GCA, "ungca32.dllが導入済みです GCA形式の解凍が出来ます\n"},
    {ARC_FORMAT_ISH, "Ish32.dllが導入済みです ISH形式の復号化が出来ます\n"},
    {ARC_FORMAT_ACE, "UnAceV2.Dllが導入済みです ACE形式の解凍が出来ます\n"},
    {ARC_FORMAT_RAR, "unrar.dll または、unrar32.dllが導入済みです RAR形式の解凍が出来ます\n"},
    {ARC_FORMAT_YZ1, "yz1.dllが導入済みです YZ1形式の解凍が出来ます\n"},
    {ARC_FORMAT_TAR, "tar32.dllが導入済みです TAR形式の解凍が出来ます\n"},
};

}  // namespace

int main(int, char **) {
  PrintBanner();
  ArcFormat installed = ArcCheckLibraries(nullptr, ARC_FORMAT_NONE, ARC_CHECK_ALL);
  for (const LibraryLine &row : kLines) {
    if (installed & row.format) PrintText(row.line);
  }
  PrintClosingPromptAndWait();
  return 0;
}
