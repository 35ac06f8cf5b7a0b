// library_messages.cpp - the phrases of the shipped archiver libraries' messages, in both
// languages. A message is a phrase, then ": " and what it is about, or the phrase alone.
#include "programs/zelvorn/library_messages.h"

#include <string.h>

#include "programs/common/console.h"

namespace {

// Puts a library's English message on standard error, translated as far as its leading phrase is
// known. Under Japanese texts the table is searched for a phrase that fills the message or stops
// at a colon; its translation is printed and the rest follows byte for byte. Under English texts,
// or when no phrase fits, the message goes out unchanged.
struct Phrase {
  const char *english;  // as the libraries write it
  const char *japanese;
};

// The first match wins. Some phrases hold a colon themselves, so a new row made of just the words
// before it, such as "refused", would have to stand after the longer ones or it would catch their
// messages.
const Phrase kPhrases[] = {
    {"encrypted member not extracted", "暗号化されたメンバーは展開しません"},
    {"not overwritten: the name exists already", "既にある名前なので上書きしません"},
    {"refused: the name exists already and is no folder",
     "既にある名前がフォルダではないので拒みました"},
    {"refused: a folder on its way is a file or a link",
     "途中のフォルダがファイルかリンクなので拒みました"},
    {"refused a name that climbs out of the destination", "展開先の外へ出る名前を拒みました"},
    {"refused a member without a name", "名前のないメンバーを拒みました"},
    {"refused a link that leads out of the destination", "展開先の外を指すリンクを拒みました"},
    {"refused a hard link to a file not extracted here",
     "ここで展開していないファイルへのハードリンクを拒みました"},
    {"refused a device, FIFO or socket", "装置、FIFO、ソケットを拒みました"},
    {"member data incomplete", "メンバーのデータが欠けています"},
    {"cannot write", "書き込めません"},
    {"cannot create a folder", "フォルダを作れません"},
    {"cannot create a hard link", "ハードリンクを作れません"},
    {"cannot create a link", "リンクを作れません"},
    {"cannot create the destination", "展開先を作れません"},
    {"cannot create", "作れません"},
    {"cannot open the archive", "書庫を開けません"},
    {"a member name cannot be read", "メンバーの名前が読めません"},
    {"the archive is cut short", "書庫が途中で切れています"},
    {"gzip data damaged", "gzip のデータが壊れています"},
    {"gzip data cut short", "gzip のデータが途中で切れています"},
    {"gzip nested too deeply", "gzip の入れ子が深すぎます"},
    {"no member found", "メンバーが見つかりません"},
    {"out of memory", "メモリ不足です"},
    {"cancelled", "中止しました"},
    {"the decoder ended without a result", "デコーダが結果を返さずに終わりました"},
    {"stopped", "止めました"},
};

}  // namespace

void PrintLibraryMessage(const char *message) {
  if (!Style().english) {
    for (const Phrase &phrase : kPhrases) {
      size_t length = strlen(phrase.english);
      // Equality over the full length also proves that `message` has at least that many bytes, so
      // reading message[length] next stays within the string or on its NUL.
      if (strncmp(message, phrase.english, length) != 0) continue;
      // Keeps "cannot create" from matching "cannot create a folder", where a blank follows the
      // phrase.
      if (message[length] != '\0' && message[length] != ':') continue;
      PrintErrorText(phrase.japanese);
      // For "cannot write: a.txt" the length is 12, so ": a.txt" is printed from the colon on.
      PrintErrorBytes(message + length);
      return;
    }
  }
  PrintErrorBytes(message);
}
