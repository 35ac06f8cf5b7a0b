// DllCheck - reports which archiver libraries are installed.
#include "arclib/arclib.h"
#include "programs/common/console.h"

namespace {

// Asks arclib once for the set of installed formats, held as bits in an ArcFormat, and prints a
// sentence for each table row whose bit is set. Where the OS's programs have no shell habits, that
// set is reported as it is, between the banner and the closing prompt. As a shell tool the program
// parses its options first, then puts every installed format in the table to ArcCheckReady. Those
// that fail go to standard error with their reason, and the rest are reported on standard output.
struct LibraryLine {
  ArcFormat format;
  Text line;
};

// Printed in this order, whatever order the libraries were found in: ACE before RAR.
const LibraryLine kLines[] = {
    {ARC_FORMAT_CHROMAKEY,
     {"chromakey.dllが導入済みです Chromakey偽装の抽出が出来ます\n",
      "chromakey.dll is installed: Chromakey disguises can be extracted.\n"}},
    {ARC_FORMAT_LZH,
     {"unlha32.dllが導入済みです LZH形式の解凍が出来ます\n",
      "unlha32.dll is installed: LZH archives can be extracted.\n"}},
    {ARC_FORMAT_ZIP,
     {"unzip32.dllが導入済みです ZIP形式の解凍が出来ます\n",
      "unzip32.dll is installed: ZIP archives can be extracted.\n"}},
    {ARC_FORMAT_CAB,
     {"cab32.dllが導入済みです CAB形式の解凍が出来ます\n",
      "cab32.dll is installed: CAB archives can be extracted.\n"}},
    {ARC_FORMAT_GCA,
     {"ungca32.dllが導入済みです GCA形式の解凍が出来ます\n",
      "ungca32.dll is installed: GCA archives can be extracted.\n"}},
    {ARC_FORMAT_ISH,
     {"Ish32.dllが導入済みです ISH形式の復号化が出来ます\n",
      "Ish32.dll is installed: ISH files can be decoded.\n"}},
    {ARC_FORMAT_ACE,
     {"UnAceV2.Dllが導入済みです ACE形式の解凍が出来ます\n",
      "UnAceV2.Dll is installed: ACE archives can be extracted.\n"}},
    {ARC_FORMAT_RAR,
     {"unrar.dll または、unrar32.dllが導入済みです RAR形式の解凍が出来ます\n",
      "unrar.dll or unrar32.dll is installed: RAR archives can be extracted.\n"}},
    {ARC_FORMAT_YZ1,
     {"yz1.dllが導入済みです YZ1形式の解凍が出来ます\n",
      "yz1.dll is installed: YZ1 archives can be extracted.\n"}},
    {ARC_FORMAT_TAR,
     {"tar32.dllが導入済みです TAR形式の解凍が出来ます\n",
      "tar32.dll is installed: TAR archives can be extracted.\n"}},
};

const Text kHelp = {
    "使い方: DllCheck\n"
    "導入済みの書庫ライブラリと、それで扱える形式を表示します。\n"
    "  -h, --help  この説明を表示して終了します\n"
    "  --version   版を表示して終了します\n",
    "Usage: DllCheck\n"
    "Reports which archiver libraries are installed and the formats they handle.\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"};

// Walks the table and not the set, which keeps the output in table order; a bit without a row
// prints nothing.
void ReportInstalled(ArcFormat installed) {
  for (const LibraryLine &row : kLines) {
    if (installed & row.format) PrintText(row.line);
  }
}

}  // namespace

int main(int argc, char **argv) {
  int count = 0;
  char **arguments = ProgramArguments(argc, argv, &count);
  if (!Style().shell_habits) {
    PrintBanner();
    ReportInstalled(ArcCheckLibraries(nullptr, ARC_FORMAT_NONE, ARC_CHECK_ALL));
    FinishOutput();
    return 0;
  }
  CommandLine line;
  // There are no option rows of its own, so just the help and version options are known. Operands
  // are accepted and not looked at.
  int status = StartShellTool(arguments, count, nullptr, 0, "DllCheck", kHelp, &line);
  if (status >= 0) return status;
  ArcFormat installed = ArcCheckLibraries(nullptr, ARC_FORMAT_NONE, ARC_CHECK_ALL);
  // A library that loads but tells that it cannot work (its decoder missing) is named so.
  ArcFormat ready = ARC_FORMAT_NONE;
  // Read only after ArcCheckReady has answered 0 for the row at hand.
  char reason[512];
  for (const LibraryLine &row : kLines) {
    // With LZH and RAR installed and RAR not ready, standard error gets one line for RAR, `ready`
    // ends as LZH alone, and the exit status is still 0.
    if (!(installed & row.format)) continue;
    if (ArcCheckReady(row.format, reason, sizeof reason)) {
      ready |= row.format;
      continue;
    }
    PrintErrorText("DllCheck: ");
    PrintErrorText(Say({"導入されていますが使えません: ", "installed but cannot work: "}));
    PrintErrorBytes(reason);
    PrintErrorText("\n");
  }
  ReportInstalled(ready);
  FinishOutput();
  return 0;
}
