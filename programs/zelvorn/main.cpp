// Zelvorn - extracts each archive named on its command line, one request per argument.
#include <stdio.h>

#include "arclib/arclib.h"
#include "programs/common/console.h"

namespace {

const Text kHelp = {
    "使い方: Zelvorn 要求...\n"
    "要求ごとに書庫を展開します。引数ひとつが要求ひとつで、その形は\n"
    "  書庫 [\"展開先\"] [-c] [-d] [-a] [-o]\n"
    "展開先も -d も -a もなければ、現在のフォルダに展開します。\n"
    "  \"展開先\"  そのフォルダに:        Zelvorn 'a.zip \"/tmp/out/\"'\n"
    "  -c        書庫名の新しいフォルダに: Zelvorn 'a.zip \"/tmp/out/\" -c'  (/tmp/out/a/ に)\n"
    "  -d        既存のデスクトップに:    Zelvorn 'a.zip -d'\n"
    "  -a        書庫と同じフォルダに:    Zelvorn '/data/a.zip -a'\n"
    "  -o        展開後にフォルダを開く:  Zelvorn 'a.zip \"/tmp/out/\" -o'\n"
    "  --help     この説明を表示して終了します\n"
    "  --version  版を表示して終了します\n"
    "終了状態: すべての要求が成功すれば 0、ひとつでも失敗すれば 1。\n",
    "Usage: Zelvorn REQUEST...\n"
    "Extracts the archive of each request; one argument is one request:\n"
    "  ARCHIVE [\"DESTINATION\"] [-c] [-d] [-a] [-o]\n"
    "Without a destination, -d or -a, the archive is unpacked into the current directory.\n"
    "  \"DESTINATION\"  into that folder:          Zelvorn 'a.zip \"/tmp/out/\"'\n"
    "  -c  into a new folder named after it:     Zelvorn 'a.zip \"/tmp/out/\" -c'  (/tmp/out/a/)\n"
    "  -d  into the existing desktop folder:     Zelvorn 'a.zip -d'\n"
    "  -a  into the archive's own folder:        Zelvorn '/data/a.zip -a'\n"
    "  -o  open the destination afterwards:      Zelvorn 'a.zip \"/tmp/out/\" -o'\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "Exit status: 0 when every request succeeded, 1 when any failed.\n"};

struct StageReason {
  int stage;
  Text reason;
};

const StageReason kStageReasons[] = {
    {ARC_STAGE_TOO_LONG,
     {"要求か、そこから作るパスが長すぎます", "the request, or a path made from it, is too long"}},
    {ARC_STAGE_NOT_FOUND,
     {"書庫が開けません (ないか、普通のファイルではありません)",
      "the archive cannot be opened (missing, or not a regular file)"}},
    {ARC_STAGE_NOT_RECOGNISED,
     {"知っている形式の書庫ではありません", "not an archive of a known format"}},
    {ARC_STAGE_LIBRARY_MISSING,
     {"この形式の書庫ライブラリが導入されていません",
      "the archiver library for its format is not installed"}},
    {ARC_STAGE_DESTINATION,
     {"展開先が使えません (デスクトップがない、フォルダ名が . か .. になる、リンクがある)",
      "the destination was refused (no desktop folder, a folder named . or .., or a link "
      "in its place)"}},
};

struct ResultMeaning {
  int result;
  Text meaning;
};

// The results of the archiver libraries of this family.
const ResultMeaning kResultMeanings[] = {
    {0x8001, {"コマンドラインの形が違います", "the command line has another shape"}},
    {0x8002, {"書庫が読めないか、壊れています", "the archive cannot be read, or is damaged"}},
    {0x8003, {"この形式か圧縮方法には対応していません", "a format or method it cannot unpack"}},
    {0x8004, {"暗号化されています", "encrypted"}},
    {0x8005, {"展開先に書き込めません", "the destination could not be written"}},
    {0x8006,
     {"安全でない、または既にある名前を拒みました",
      "a member was refused: unsafe, or its name exists"}},
    {0x8007, {"メモリ不足か、予期しない失敗です", "out of memory, or an unexpected failure"}},
};

// One line on standard error: the request and why it failed.
void ExplainFailure(const char *request, const ArcOutcome &outcome) {
  PrintErrorText("Zelvorn: ");
  PrintErrorBytes(request);
  PrintErrorText(": ");
  for (const StageReason &row : kStageReasons) {
    if (row.stage == outcome.stage) PrintErrorText(Say(row.reason));
  }
  if (outcome.stage == ARC_STAGE_LIBRARY_FAILED) {
    char code[48];
    snprintf(code, sizeof code, "%s 0x%X",
             Say({"書庫ライブラリの結果", "the archiver library reported"}),
             static_cast<unsigned>(outcome.result));
    PrintErrorText(code);
    for (const ResultMeaning &row : kResultMeanings) {
      if (row.result == outcome.result) {
        PrintErrorText(" (");
        PrintErrorText(Say(row.meaning));
        PrintErrorText(")");
      }
    }
    if (outcome.message != nullptr && outcome.message[0] != '\0') {
      PrintErrorText(": ");
      PrintErrorBytes(outcome.message);
    }
  }
  PrintErrorText("\n");
}

}  // namespace

int main(int argc, char **argv) {
  int count = 0;
  char **requests = ProgramArguments(argc, argv, &count);
  if (HandleLongOptions(requests, count, "Zelvorn", kHelp)) return 0;
  PrintBanner();
  if (count == 0) {
    PrintText({"パラメータが足りません\n", "Missing request.\n"});
    if (Style().long_options) {
      PrintText(kHelp);
    } else {
      PrintText("Zelvorn.exe archive \"extract dir\" -options\n\n");
      PrintText("options:\n");
      PrintText("-d Extract Windows Desktop\n");
      PrintText("-a Extract Same Folder\n");
      PrintText("-c Create Folder\n");
      PrintText("-o Open Folder\n");
    }
  }
  // The libraries' messages are asked for only where they are shown: elsewhere the
  // libraries are called exactly as they always were.
  char message[512];
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    ArcOutcome outcome = {ARC_STAGE_DONE, 0, nullptr, 0};
    if (Style().explain_failures) {
      outcome.message = message;
      outcome.message_size = sizeof message;
    }
    if (ArcExtractExplained(nullptr, requests[i], &outcome)) continue;
    failed = 1;
    PrintText("[");
    PrintBytes(requests[i]);
    PrintText("]\n");
    PrintText({"解凍できません\n", "Cannot extract.\n"});
    if (Style().explain_failures) ExplainFailure(requests[i], outcome);
  }
  FinishOutput();
  return failed;
}
