// TypeCheck - reports the archive format of each file named on its command line.
#include "arclib/arclib.h"
#include "programs/common/console.h"

namespace {

struct FormatSentence {
  ArcFormat format;
  const char *sentence;
};

const FormatSentence kSentences[] = {
    {ARC_FORMAT_NONE, "非圧縮、もしくは未対応の形式です。\n"},
    {ARC_FORMAT_CHROMAKEY, "ファイルはChromakey形式で偽装されています。\n"},
    {ARC_FORMAT_LZH, "ファイルはLZH形式で圧縮されています。\n"},
    {ARC_FORMAT_ZIP, "ファイルはZIP形式で圧縮されています。\n"},
    {ARC_FORMAT_CAB, "ファイルはCAB形式で圧縮されています。\n"},
    {ARC_FORMAT_GCA, "ファイルはGCA形式で圧縮されています。\n"},
    {ARC_FORMAT_ISH, "ファイルはISH形式で符号化されています。\n"},
    {ARC_FORMAT_RAR, "ファイルはRAR形式で圧縮されています。\n"},
    {ARC_FORMAT_ACE, "ファイルはACE形式で圧縮されています。\n"},
    {ARC_FORMAT_YZ1, "ファイルはYZ1形式で圧縮されています。\n"},
    {ARC_FORMAT_TAR, "ファイルはTAR形式で圧縮されています。\n"},
};

}  // namespace

int main(int argc, char **argv) {
  int count = 0;
  char **files = ProgramArguments(argc, argv, &count);
  PrintBanner();
  if (count == 0) {
    PrintText("パラメータが足りません\n");
    PrintText("Zelvorn.exe targetfile");
  }
  for (int i = 0; i < count; ++i) {
    ArcFormat format = ArcDetectFormat(nullptr, files[i]);
    PrintText("[");
    PrintBytes(files[i]);
    PrintText("]\n");
    for (const FormatSentence &row : kSentences) {
      if (row.format == format) PrintText(row.sentence);
    }
  }
  PrintClosingPromptAndWait();
  return 0;
}
