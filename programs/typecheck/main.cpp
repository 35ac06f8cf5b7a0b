// TypeCheck - reports the archive format of each file named on its command line.
#include "arclib/arclib.h"
#include "programs/common/console.h"

namespace {

struct FormatSentence {
  ArcFormat format;
  Text sentence;
};

const FormatSentence kSentences[] = {
    {ARC_FORMAT_NONE,
     {"非圧縮、もしくは未対応の形式です。\n", "Not compressed, or in a format not supported.\n"}},
    {ARC_FORMAT_CHROMAKEY,
     {"ファイルはChromakey形式で偽装されています。\n",
      "The file is disguised in Chromakey format.\n"}},
    {ARC_FORMAT_LZH,
     {"ファイルはLZH形式で圧縮されています。\n", "The file is compressed in LZH format.\n"}},
    {ARC_FORMAT_ZIP,
     {"ファイルはZIP形式で圧縮されています。\n", "The file is compressed in ZIP format.\n"}},
    {ARC_FORMAT_CAB,
     {"ファイルはCAB形式で圧縮されています。\n", "The file is compressed in CAB format.\n"}},
    {ARC_FORMAT_GCA,
     {"ファイルはGCA形式で圧縮されています。\n", "The file is compressed in GCA format.\n"}},
    {ARC_FORMAT_ISH,
     {"ファイルはISH形式で符号化されています。\n", "The file is encoded in ISH format.\n"}},
    {ARC_FORMAT_RAR,
     {"ファイルはRAR形式で圧縮されています。\n", "The file is compressed in RAR format.\n"}},
    {ARC_FORMAT_ACE,
     {"ファイルはACE形式で圧縮されています。\n", "The file is compressed in ACE format.\n"}},
    {ARC_FORMAT_YZ1,
     {"ファイルはYZ1形式で圧縮されています。\n", "The file is compressed in YZ1 format.\n"}},
    {ARC_FORMAT_TAR,
     {"ファイルはTAR形式で圧縮されています。\n", "The file is compressed in TAR format.\n"}},
};

const Text kHelp = {
    "使い方: TypeCheck ファイル...\n"
    "各ファイルの書庫形式を、その先頭などの決まったバイトから判定して表示します。\n"
    "  例: TypeCheck a.zip b.lzh\n"
    "  --help     この説明を表示して終了します\n"
    "  --version  版を表示して終了します\n",
    "Usage: TypeCheck FILE...\n"
    "Reports the archive format of each file, judged from a few fixed bytes of it.\n"
    "  Example: TypeCheck a.zip b.lzh\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"};

}  // namespace

int main(int argc, char **argv) {
  int count = 0;
  char **files = ProgramArguments(argc, argv, &count);
  if (HandleLongOptions(files, count, "TypeCheck", kHelp)) return 0;
  PrintBanner();
  if (count == 0) {
    PrintText({"パラメータが足りません\n", "Missing file name.\n"});
    // The long-option systems show the usage; the others keep their one line.
    PrintText(Style().long_options ? Say(kHelp) : "Zelvorn.exe targetfile");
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
  FinishOutput();
  return 0;
}
