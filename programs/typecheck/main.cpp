// TypeCheck - reports the archive format of each file named on its command line.
#include <errno.h>
#include <string.h>

#include "arclib/arclib.h"
#include "programs/common/console.h"

namespace {

// Judges each named file by its format and prints either a sentence under its name or a single
// line for pipes. main picks between two paths: the classic one detects the format alone, while
// the shell tool also asks for the layer around it and for the reason when a file cannot be read.
// Both look the answer up in tables, where a missing row means that there is nothing to print for
// it. The shell path remembers any unreadable file for its exit status and goes on with the next.
struct FormatSentence {
  ArcFormat format;
  Text sentence;
  const char *word;  // the one-line form's name of the format
};

// ARC_FORMAT_NONE has a row too, so a file that was read but not recognised still gets an answer.
// Rows are found by equality, so their order has no effect.
const FormatSentence kSentences[] = {
    {ARC_FORMAT_NONE,
     {"非圧縮、もしくは未対応の形式です。\n", "Not compressed, or in a format not supported.\n"},
     "not recognised"},
    {ARC_FORMAT_CHROMAKEY,
     {"ファイルはChromakey形式で偽装されています。\n",
      "The file is disguised in Chromakey format.\n"},
     "Chromakey disguise"},
    {ARC_FORMAT_LZH,
     {"ファイルはLZH形式で圧縮されています。\n", "The file is compressed in LZH format.\n"},
     "LZH archive"},
    {ARC_FORMAT_ZIP,
     {"ファイルはZIP形式で圧縮されています。\n", "The file is compressed in ZIP format.\n"},
     "ZIP archive"},
    {ARC_FORMAT_CAB,
     {"ファイルはCAB形式で圧縮されています。\n", "The file is compressed in CAB format.\n"},
     "CAB archive"},
    {ARC_FORMAT_GCA,
     {"ファイルはGCA形式で圧縮されています。\n", "The file is compressed in GCA format.\n"},
     "GCA archive"},
    {ARC_FORMAT_ISH,
     {"ファイルはISH形式で符号化されています。\n", "The file is encoded in ISH format.\n"},
     "ISH encoding"},
    {ARC_FORMAT_RAR,
     {"ファイルはRAR形式で圧縮されています。\n", "The file is compressed in RAR format.\n"},
     "RAR archive"},
    {ARC_FORMAT_ACE,
     {"ファイルはACE形式で圧縮されています。\n", "The file is compressed in ACE format.\n"},
     "ACE archive"},
    {ARC_FORMAT_YZ1,
     {"ファイルはYZ1形式で圧縮されています。\n", "The file is compressed in YZ1 format.\n"},
     "YZ1 archive"},
    {ARC_FORMAT_TAR,
     {"ファイルはTAR形式で圧縮されています。\n", "The file is compressed in TAR format.\n"},
     "TAR archive"},
};

// What the shell tool adds for the layers this OS tells; gzip keeps the sentence above.
struct LayerSentence {
  // LayerOf compares this and `format` together; the same layer may stand in several rows, as
  // ARC_LAYER_SFX does for RAR and ZIP.
  uint32_t layer;
  ArcFormat format;  // ARC_FORMAT_NONE: any
  Text sentence;
  // Holds its own leading comma and blank, since Report prints it straight after the format's
  // word; empty where nothing is to be added.
  const char *words;  // appended to the one-line form
};

// A gzip-compressed TAR shows both uses of a row: the one-line form becomes "TAR archive,
// gzip-compressed", while on a terminal the null sentence makes Report fall back to the one in
// kSentences.
const LayerSentence kLayerSentences[] = {
    {ARC_LAYER_NONE,
     ARC_FORMAT_TAR,
     {"ファイルはTAR形式の書庫です (圧縮なし)。\n", "The file is a TAR archive, not compressed.\n"},
     ""},
    {ARC_LAYER_GZIP, ARC_FORMAT_TAR, {nullptr, nullptr}, ", gzip-compressed"},
    {ARC_LAYER_BZIP2,
     ARC_FORMAT_TAR,
     {"ファイルはbzip2で圧縮されたTAR形式の書庫です。\n",
      "The file is a TAR archive compressed with bzip2.\n"},
     ", bzip2-compressed"},
    {ARC_LAYER_XZ,
     ARC_FORMAT_TAR,
     {"ファイルはxzで圧縮されたTAR形式の書庫です。\n",
      "The file is a TAR archive compressed with xz.\n"},
     ", xz-compressed"},
    {ARC_LAYER_ZSTD,
     ARC_FORMAT_TAR,
     {"ファイルはzstdで圧縮されたTAR形式の書庫です。\n",
      "The file is a TAR archive compressed with zstd.\n"},
     ", zstd-compressed"},
    {ARC_LAYER_SFX,
     ARC_FORMAT_RAR,
     {"ファイルはRAR形式の自己解凍書庫です。\n", "The file is a self-extracting RAR archive.\n"},
     ", self-extracting"},
    {ARC_LAYER_SFX,
     ARC_FORMAT_ZIP,
     {"ファイルはZIP形式の自己解凍書庫です。\n", "The file is a self-extracting ZIP archive.\n"},
     ", self-extracting"},
};

const Text kHelp = {
    "使い方: TypeCheck [オプション]... ファイル...\n"
    "各ファイルの書庫形式を、その先頭などの決まったバイトから判定して表示します。\n"
    "端末には [名前] と文を、ファイルやパイプには「名前: 形式」の1行を書きます。\n"
    "  -1, --one-line  端末にも1ファイル1行で書きます\n"
    "  -h, --help      この説明を表示して終了します\n"
    "      --version   版を表示して終了します\n"
    "例: TypeCheck a.zip b.lzh | grep ': ZIP'\n"
    "終了状態: すべて読めれば 0、読めないファイルがあれば 1、使い方の誤りは 2。\n",
    "Usage: TypeCheck [OPTION]... FILE...\n"
    "Reports the archive format of each file, judged from a few fixed bytes of it.\n"
    "A terminal gets [NAME] and a sentence; a file or pipe one line, NAME: FORMAT.\n"
    "  -1, --one-line  one line per file on a terminal too\n"
    "  -h, --help      show this help and exit\n"
    "      --version   show the version and exit\n"
    "Example: TypeCheck a.zip b.lzh | grep ': ZIP'\n"
    "Exit status: 0 when every file was read, 1 when one could not be, 2 for a usage\n"
    "error.\n"};

// -1 is the one option that can still be in the list after StartShellTool, because help and
// version end the program there. RunAsShellTool relies on this when it tests the option count
// alone.
enum OptionId { kOneLine };
const OptionRow kOptions[] = {{'1', "one-line", 0, kOneLine}};

const FormatSentence *SentenceOf(ArcFormat format) {
  for (const FormatSentence &row : kSentences) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

// Answers nullptr for a pair without a row, for example ZIP with ARC_LAYER_NONE; the plain format
// sentence then stands.
const LayerSentence *LayerOf(const ArcFileDescription &description) {
  for (const LayerSentence &row : kLayerSentences) {
    if (row.layer == description.layer && row.format == description.format) return &row;
  }
  return nullptr;
}

// Why a file could not be read, in the one-line form and on a terminal alike.
const Text &Unreadable(int error) {
  // Static because the function returns a reference, which has to stay valid after the call.
  static const Text kMissing = {"ファイルがありません", "cannot open: no such file"};
  static const Text kNotRegular = {"普通のファイルではありません",
                                   "cannot open: not a regular file"};
  static const Text kRefused = {"読む権限がありません", "cannot open: permission denied"};
  static const Text kOther = {"開けません", "cannot open"};
  if (error == ARC_ERROR_NOT_REGULAR) return kNotRegular;
  // ENOTDIR means that a part of the path before the name is no folder, so the file cannot exist
  // either and shares the sentence.
  if (error == ENOENT || error == ENOTDIR) return kMissing;
  return error == EACCES ? kRefused : kOther;
}

// Tells no layer and no reason for a failure: whatever format comes back is looked up, and the
// file's name is printed in any case.
void ReportClassic(const char *file) {
  ArcFormat format = ArcDetectFormat(nullptr, file);
  PrintText("[");
  PrintBytes(file);
  PrintText("]\n");
  if (const FormatSentence *row = SentenceOf(format)) PrintText(row->sentence);
}

// One file as a shell tool reports it; 0 when it could not be read.
int Report(const char *file, bool one_line) {
  ArcFileDescription description;
  int opened = ArcDescribeFile(nullptr, file, &description);
  // Both lookups are made before `opened` is tested, but their results are used only in the
  // branches for a file that was opened.
  const FormatSentence *row = SentenceOf(description.format);
  const LayerSentence *layer = LayerOf(description);
  if (one_line) {
    PrintBytes(file);
    PrintText(": ");
    // The name and the colon are out already, so a failure completes the same line, as in "a.zip:
    // cannot open: permission denied". It goes to standard output with the other results, which
    // keeps one line for each file.
    if (!opened) {
      PrintText(Unreadable(description.error));
    } else if (row != nullptr) {
      PrintText(row->word);
      if (layer != nullptr) PrintText(layer->words);
    }
    PrintText("\n");
    return opened;
  }
  PrintText("[");
  PrintBytes(file);
  PrintText("]\n");
  if (!opened) {
    PrintText(Unreadable(description.error));
    PrintText("\n");
  } else if (layer != nullptr && layer->sentence.english != nullptr) {
    PrintText(layer->sentence);
  } else if (row != nullptr) {
    PrintText(row->sentence);
  }
  return opened;
}

int RunAsShellTool(char **arguments, int count) {
  CommandLine line;
  int status = StartShellTool(arguments, count, kOptions, sizeof kOptions / sizeof *kOptions,
                              "TypeCheck", kHelp, &line);
  if (status >= 0) return status;
  // Tested after the options, so that --help works without a file.
  if (line.operand_count == 0) {
    ReportUsageError("TypeCheck", {"ファイルの名前がありません", "no file named"}, nullptr);
    return EXIT_USAGE;
  }
  // Any option left here is -1. Without it the form follows standard output: sentences on a
  // terminal, single lines into a file or pipe.
  bool one_line = line.option_count > 0 || !ArcOsIsConsole(1);
  int unreadable = 0;
  for (int i = 0; i < line.operand_count; ++i) {
    // Sets the exit status to 1 and goes on, so later files are still reported.
    if (!Report(line.operands[i], one_line)) unreadable = 1;
  }
  FinishOutput();
  return unreadable;
}

}  // namespace

int main(int argc, char **argv) {
  int count = 0;
  char **files = ProgramArguments(argc, argv, &count);
  if (Style().shell_habits) return RunAsShellTool(files, count);
  PrintBanner();
  // With no argument the usage text is printed, the loop below does nothing, and the program still
  // waits at the closing prompt and ends with 0.
  if (count == 0) {
    PrintText("パラメータが足りません\n");
    PrintText("Zelvorn.exe targetfile");
  }
  for (int i = 0; i < count; ++i) ReportClassic(files[i]);
  FinishOutput();
  return 0;
}
