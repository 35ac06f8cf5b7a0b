// Zelvorn - extracts each archive named on its command line, one request per argument.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "arclib/arclib.h"
#include "programs/common/console.h"
#include "programs/zelvorn/library_messages.h"
#include "programs/zelvorn/modes.h"
#include "programs/zelvorn/progress.h"

namespace {

// Columns line up in display cells: each Japanese character is two.
const Text kHelp = {
    "使い方: Zelvorn [オプション]... 書庫...\n"
    "書庫をひとつずつ展開します。オプションはどこにあっても、すべての書庫に効きます。\n"
    "  -C, --directory=フォルダ  そのフォルダに展開します (既定は現在のフォルダ)\n"
    "  -c                        書庫名の新しいフォルダに展開します (a.tgz なら a/)。\n"
    "                            書庫がそのフォルダを持つか、ファイルひとつなら\n"
    "                            作りません\n"
    "  -d                        既存のデスクトップに展開します\n"
    "  -a                        書庫と同じフォルダに展開します\n"
    "  -o                        展開後にフォルダを開きます (xdg-open)\n"
    "  -l, --list                メンバーを一行ずつ表示します\n"
    "                            (大きさ、圧縮後の大きさ、日時、方法、名前)\n"
    "      --json                -l を JSON で、メンバーごとに一行で表示します\n"
    "  -t, --test                すべてのメンバーを展開して確かめ、何も書きません\n"
    "      --password-file=FILE  パスワードを FILE の最初の行から読みます\n"
    "                            (既定は、暗号化されたメンバーで端末に尋ねます)\n"
    "      --skip-existing       既にある名前はそのまま残し、残りを展開します\n"
    "      --rename              既にある名前は「名前 (2).拡張子」として展開します\n"
    "      --overwrite           既にある普通のファイルを置き換えます\n"
    "                            (フォルダやリンクは置き換えません)\n"
    "  -q, --quiet               進み具合を表示しません\n"
    "  -v, --verbose             見出しと、書き出したメンバーの名前を表示します\n"
    "  -h, --help                この説明を表示して終了します\n"
    "      --version             版を表示して終了します\n"
    "  --                        これより後はすべて書庫の名前です\n"
    "- で始まる名前は -- の後に書くか、./-x.zip と書きます。空白か \" を含む引数は\n"
    "ひとつの要求 (書庫 [\"展開先\"] [-c] [-d] [-a] [-o]) として読みます。\n"
    "終了状態: すべて成功すれば 0、ひとつでも失敗すれば 1、使い方の誤りは 2。\n",
    "Usage: Zelvorn [OPTION]... ARCHIVE...\n"
    "Extracts each archive in turn. Options may stand anywhere; they apply to all.\n"
    "  -C, --directory=DIR       extract into DIR (default: the current directory)\n"
    "  -c                        extract into a folder named after the archive (a/\n"
    "                            for a.tgz), unless it brings one or is one file\n"
    "  -d                        extract into the existing desktop folder\n"
    "  -a                        extract into the archive's own folder\n"
    "  -o                        open the destination afterwards (xdg-open)\n"
    "  -l, --list                list the members, one a line: size, packed size,\n"
    "                            date, method, name\n"
    "      --json                with -l: one JSON object a member, one a line\n"
    "  -t, --test                decode and check every member, write nothing\n"
    "      --password-file=FILE  the password is FILE's first line (default: asked on\n"
    "                            the terminal when the first encrypted member is met)\n"
    "      --skip-existing       keep what is there under a member's name\n"
    "      --rename              write a member whose name is taken as \"name (2).ext\"\n"
    "      --overwrite           replace a regular file (never a folder or a link)\n"
    "  -q, --quiet               show no progress\n"
    "  -v, --verbose             show the banner and each member as it is written\n"
    "  -h, --help                show this help and exit\n"
    "      --version             show the version and exit\n"
    "  --                        every argument after this is an archive\n"
    "Name a file that begins with - after --, or as ./-x.zip. An argument that holds\n"
    "a blank or a \" is one request: ARCHIVE [\"DESTINATION\"] [-c] [-d] [-a] [-o].\n"
    "Exit status: 0 when all succeeded, 1 when any failed, 2 for a usage error.\n"};

// The first four ids double as indexes into kRequestWords and Settings::words, so they must stay 0
// to 3 in that order. RunAsShellTool tests `id <= kOpen` for them; a new option belongs after
// kOpen unless both arrays grow with it.
enum OptionId {
  kCreateFolder,
  kDesktop,
  kSameFolder,
  kOpen,
  kDirectory,
  kQuiet,
  kVerbose,
  kList,
  kTest,
  kJson,
  kPasswordFile,
  kSkipExisting,
  kRename,
  kOverwrite
};

const OptionRow kOptions[] = {
    {'c', nullptr, 0, kCreateFolder},
    {'d', nullptr, 0, kDesktop},
    {'a', nullptr, 0, kSameFolder},
    {'o', nullptr, 0, kOpen},
    {'C', "directory", 1, kDirectory},
    {'q', "quiet", 0, kQuiet},
    {'v', "verbose", 0, kVerbose},
    {'l', "list", 0, kList},
    {'t', "test", 0, kTest},
    {0, "json", 0, kJson},
    {0, "password-file", 1, kPasswordFile},
    {0, "skip-existing", 0, kSkipExisting},
    {0, "rename", 0, kRename},
    {0, "overwrite", 0, kOverwrite},
};

// What an option sets in the request's modes: the mode, or the choice for existing names.
const struct {
  int id;
  bool mode;  // else the choice for existing names
  // Must not be 0, which SetMode reads as "nothing chosen yet".
  uint32_t value;
} kModeOptions[] = {{kList, true, ARC_MODE_LIST},
                    {kTest, true, ARC_MODE_TEST},
                    {kSkipExisting, false, ARC_EXISTING_SKIP},
                    {kRename, false, ARC_EXISTING_RENAME},
                    {kOverwrite, false, ARC_EXISTING_OVERWRITE}};

// Sets the mode or the choice an option stands for; false when another one was given.
bool SetMode(Modes *modes, int id) {
  // An id without a row changes nothing and answers true, so the caller can pass every option
  // through here.
  for (const auto &row : kModeOptions) {
    if (row.id != id) continue;
    uint32_t *field = row.mode ? &modes->mode : &modes->existing;
    // Repeating an option is accepted, but -l then -t finds the list mode set and answers false.
    // -t with --rename is accepted, as the two write different fields.
    if (*field != 0 && *field != row.value) return false;
    *field = row.value;
  }
  return true;
}

// The request words of the options that stand for one.
const char *const kRequestWords[] = {" -c", " -d", " -a", " -o"};

struct StageReason {
  int stage;
  Text reason;
};

// ARC_STAGE_LIBRARY_FAILED has no row, because ExplainFailure builds its text from the library's
// result and message.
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
     {"展開先が使えません (デスクトップがない、フォルダ名が . か .. "
      "になる、ファイルかリンクがある)",
      "the destination was refused (no desktop folder, a folder named . or .., or a file or "
      "link in its place)"}},
};

// `error` is an errno value or ARC_ERROR_NOT_REGULAR, as ArcDescribeFile leaves it in the
// description.
struct OpenReason {
  int error;
  Text reason;
};

// Why an archive named as it is could not be opened, where the OS tells.
const OpenReason kOpenReasons[] = {
    {ENOENT, {"書庫が開けません (ありません)", "the archive cannot be opened (no such file)"}},
    {ENOTDIR, {"書庫が開けません (ありません)", "the archive cannot be opened (no such file)"}},
    {EACCES,
     {"書庫が開けません (読む権限がありません)",
      "the archive cannot be opened (permission denied)"}},
    {ARC_ERROR_NOT_REGULAR,
     {"書庫が開けません (普通のファイルではありません: フォルダ、パイプ、装置など)",
      "the archive cannot be opened (not a regular file: a folder, a pipe, a device)"}},
};

// The reason of a stage, told more closely where the archive's own name can be asked.
const Text *ReasonOf(const char *asked, int stage) {
  // An argument with a blank, a tab or a quote is a whole request and not a path, so asking the OS
  // about it would explain the wrong name.
  if (stage == ARC_STAGE_NOT_FOUND && strpbrk(asked, " \t\"") == nullptr) {
    ArcFileDescription description;
    // The file is looked at again after the failed extraction. If it can be read by now, or its
    // error has no row, the general reason for the stage below is used.
    if (!ArcDescribeFile(nullptr, asked, &description)) {
      for (const OpenReason &row : kOpenReasons) {
        if (row.error == description.error) return &row.reason;
      }
    }
  }
  for (const StageReason &row : kStageReasons) {
    if (row.stage == stage) return &row.reason;
  }
  // The caller then prints no reason; for a library failure its own text follows instead.
  return nullptr;
}

// `result` is compared with the library's whole return value; a value without a row is shown as a
// number alone.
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

// One line on standard error: what was asked for and why it failed.
void ExplainFailure(const char *asked, const ArcOutcome &outcome) {
  PrintErrorText("Zelvorn: ");
  PrintErrorBytes(asked);
  PrintErrorText(": ");
  // A library failure comes out as, for example, "Zelvorn: a.zip: the archiver library reported
  // 0x8002 (the archive cannot be read, or is damaged): " and then the library's own message.
  if (const Text *reason = ReasonOf(asked, outcome.stage)) PrintErrorText(Say(*reason));
  if (outcome.stage == ARC_STAGE_LIBRARY_FAILED) {
    // The English text is 29 bytes, and " 0x" with eight hex digits adds 11, so 41 bytes with the
    // NUL fit. A longer wording would be cut by snprintf and not overflow.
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
    // The pointer is null when the request could not be built, and the buffer may be empty when
    // the library left no message; the colon is then left out too.
    if (outcome.message != nullptr && outcome.message[0] != '\0') {
      PrintErrorText(": ");
      PrintLibraryMessage(outcome.message);
    }
  }
  PrintErrorText("\n");
}

// What the options given apart from the archives add to each request.
struct Settings {
  // Points into the program's arguments, which last until it ends, so nothing here is freed. Null
  // means that -C was not given.
  const char *directory = nullptr;
  // Parallel to kRequestWords and indexed by the ids kCreateFolder to kOpen.
  bool words[4] = {false, false, false, false};
  bool quiet = false;
  bool verbose = false;
  Modes modes = {ARC_MODE_EXTRACT, ARC_EXISTING_REFUSE, false, nullptr, false};
};

// The request for one archive argument: an argument that holds a blank or a quote is a
// whole request already, and gets the destination only when it names none of its own.
char *ComposeRequest(const char *argument, const Settings &settings) {
  // Room is counted for every request word, given or not. The 3 is for a blank and two quotes
  // around the directory, and the 8 covers the NUL with some to spare. For "a.zip", "out" and four
  // words of 3 bytes this makes 31, where the longest result takes 24.
  size_t length = strlen(argument) + 8;
  if (settings.directory != nullptr) length += strlen(settings.directory) + 3;
  for (const char *word : kRequestWords) length += strlen(word);
  // The caller frees the request. A null result is reported there as out of memory.
  char *request = static_cast<char *>(malloc(length));
  if (request == nullptr) return nullptr;
  strcpy(request, argument);
  // A quote marks a destination of the argument's own. `a.zip "x"` keeps x, while `a.zip -c` has a
  // blank but no quote and still gets the directory from -C.
  if (settings.directory != nullptr && strchr(argument, '"') == nullptr) {
    strcat(request, " \"");
    strcat(request, settings.directory);
    strcat(request, "\"");
  }
  // These words go after the destination, outside its quotes, and also to an argument that is a
  // whole request already.
  for (int i = 0; i < 4; ++i) {
    if (settings.words[i]) strcat(request, kRequestWords[i]);
  }
  return request;
}

// Hands each argument to arclib as a complete request, with no options of its own. A failure is
// told on standard output without a cause, the next request still runs, and the status is 1 if any
// failed.
int RunClassic(char **requests, int count) {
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
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    if (ArcExtract(nullptr, requests[i])) continue;
    failed = 1;
    PrintText("[");
    PrintBytes(requests[i]);
    PrintText("]\n");
    PrintText("解凍できません\n");
  }
  FinishOutput();
  return failed;
}

// Works in three steps: collect the options in Settings, refuse wrong usage before any archive is
// touched, then run one request for each operand. The settings are the same for all of them.
int RunAsShellTool(char **arguments, int count) {
  CommandLine line;
  int status = StartShellTool(arguments, count, kOptions, sizeof kOptions / sizeof *kOptions,
                              "Zelvorn", kHelp, &line);
  if (status >= 0) return status;
  Settings settings;
  for (int i = 0; i < line.option_count; ++i) {
    const GivenOption &option = line.options[i];
    // The ids for help and version are negative and would index before the array, but
    // StartShellTool has ended the program for those, so the index here is 0 to 3.
    if (option.id <= kOpen) settings.words[option.id] = true;
    if (option.id == kQuiet) settings.quiet = true;
    if (option.id == kVerbose) settings.verbose = true;
    // A later -C replaces an earlier one; the name is checked after the loop, so only the last one
    // counts.
    if (option.id == kDirectory) settings.directory = option.value;
    if (option.id == kJson) settings.modes.json = true;
    if (option.id == kPasswordFile) settings.modes.password_file = option.value;
    if (!SetMode(&settings.modes, option.id)) {
      ReportUsageError("Zelvorn",
                       {"-l と -t、また --skip-existing、--rename、--overwrite はどれかひとつです",
                        "-l and -t, and --skip-existing, --rename and --overwrite, exclude each "
                        "other"},
                       nullptr);
      return EXIT_USAGE;
    }
  }
  // Counts arguments and not files, so a quoted request with its own destination is one.
  settings.modes.several = line.operand_count > 1;
  // The directory is put between quotes in the request, so a quote inside it would end the
  // destination too early.
  if (settings.directory != nullptr &&
      (settings.directory[0] == '\0' || strchr(settings.directory, '"') != nullptr)) {
    ReportUsageError("Zelvorn",
                     {"展開先は空でなく \" を含まない名前にしてください",
                      "the destination must be a name without a \" and not empty"},
                     settings.directory);
    return EXIT_USAGE;
  }
  if (line.operand_count == 0) {
    ReportUsageError("Zelvorn", {"書庫の名前がありません", "no archive named"}, nullptr);
    return EXIT_USAGE;
  }
  if (settings.verbose) PrintBanner();

  // One state serves all operands, with the progress inside it. It points at `settings`, which
  // therefore has to live as long as the loop.
  Request state;
  state.modes = &settings.modes;
  Progress &progress = state.progress;
  ProgressStart(&progress, settings.verbose, !settings.quiet);
  // Shared by all requests. That works because a failure is explained before the next pass gives
  // the buffer to another one.
  char message[512];
  int failed = 0;
  for (int i = 0; i < line.operand_count; ++i) {
    const char *asked = line.operands[i];
    // `asked` stays as the user typed it and is what the messages show; the composed request goes
    // to arclib alone.
    char *request = ComposeRequest(asked, settings);
    // Built anew for each operand, so that no stage or result of the one before is left over.
    ArcOutcome outcome = {ARC_STAGE_DONE, 0, message, sizeof message};
    ArcExtractOptions options;
    // `options` has no values until here. ProgressPrepare gets it first, then ModesPrepare, once
    // the state names the current archive; both have to run before the extraction.
    ProgressPrepare(&progress, asked, &options);
    state.archive = asked;
    ModesPrepare(&state, &options);
    // The null test comes first, so arclib is never called without a request.
    int done = request != nullptr && ArcExtractWithOptions(nullptr, request, &options, &outcome);
    // Runs after success and failure alike, and before any line about the outcome is printed.
    ProgressEnd(&progress);
    // Gives the failed allocation the result that kResultMeanings explains as out of memory, so
    // ExplainFailure needs no case for it. The null message keeps it from reading the buffer,
    // which nothing has filled in this pass.
    if (request == nullptr) outcome = {ARC_STAGE_LIBRARY_FAILED, 0x8007, nullptr, 0};
    // free accepts the null pointer of a failed ComposeRequest.
    free(request);
    if (done) {
      // The archive was extracted, so a missing opener is only a remark: it leaves the exit status
      // alone and -q silences it.
      if ((options.notes & ARC_NOTE_NO_OPENER) && !settings.quiet) {
        PrintErrorText("Zelvorn: ");
        PrintErrorBytes(asked);
        PrintErrorText(Say({": 展開しましたが、フォルダを開くプログラム (xdg-open) がありません\n",
                            ": extracted, but no program (xdg-open) was found to open the "
                            "folder\n"}));
      }
      ModesNote(state, options, settings.quiet);
      continue;
    }
    // Remembered for the exit status; the remaining archives are still tried.
    failed = 1;
    // Names the password file on a line of its own, ahead of the line that ExplainFailure writes
    // for the archive.
    if (state.password_failed) {
      PrintErrorText("Zelvorn: ");
      PrintErrorBytes(settings.modes.password_file);
      PrintErrorText(
          Say({": パスワードのファイルが読めません\n", ": the password file cannot be read\n"}));
    }
    ExplainFailure(asked, outcome);
  }
  FinishOutput();
  return failed;
}

}  // namespace

// Both runners return the exit status: 0 or 1, and from the shell tool also EXIT_USAGE.
int main(int argc, char **argv) {
  int count = 0;
  char **arguments = ProgramArguments(argc, argv, &count);
  return Style().shell_habits ? RunAsShellTool(arguments, count) : RunClassic(arguments, count);
}
