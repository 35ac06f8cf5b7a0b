// The charset rule for undeclared member names, on a table of names, and the escaped form.
#include "core/member_name.h"

#include <gtest/gtest.h>

#include "core/archiver_os.h"

#include <string>
#include <vector>

namespace {

struct Reading {
  member_name_reading how;
  std::string name;
};

bool Cp932(void* context, const char* text, size_t length, char* out, size_t size) {
  return archiver_os_cp932_to_utf8(static_cast<archiver_os_cp932*>(context), text, length, out,
                                   size);
}

// By the rule, with the OS layer's CP932 converter, as the core reads names.
Reading ReadUndeclared(const std::string& raw, bool cp437) {
  archiver_os_cp932* converter = archiver_os_open_cp932();
  EXPECT_NE(converter, nullptr);
  std::vector<char> out(MEMBER_NAME_BUFFER_SIZE(raw.size()));
  size_t length = 99;
  member_name_reading how = member_name_read_undeclared(raw.data(), raw.size(), Cp932, converter,
                                                        cp437, out.data(), out.size(), &length);
  archiver_os_close_cp932(converter);
  EXPECT_EQ(length, strlen(out.data()));
  return {how, std::string(out.data(), length)};
}

TEST(MemberName, UndeclaredNamesByTheRule) {
  struct Case {
    const char* what;
    std::string raw;
    member_name_reading how;
    std::string name;
  };
  const Case cases[] = {
      {"ASCII is the same in both", "docs/readme.txt", MEMBER_NAME_CP932, "docs/readme.txt"},
      {"ASCII keeps its backslash", "dir\\file", MEMBER_NAME_CP932, "dir\\file"},
      {"UTF-8 from zip on Linux", "報告書.txt", MEMBER_NAME_UTF8, "報告書.txt"},
      {"UTF-8 in a folder", "ぁ/ぁ.txt", MEMBER_NAME_UTF8, "ぁ/ぁ.txt"},
      {"UTF-8 emoji", "\xF0\x9F\x98\x80.txt", MEMBER_NAME_UTF8, "😀.txt"},
      {"CP932 kanji", "\x8A\xBF\x8E\x9A.txt", MEMBER_NAME_CP932, "漢字.txt"},
      {"CP932 with 0x5C as a second byte", "\x95\x5C.txt", MEMBER_NAME_CP932, "表.txt"},
      {"CP932 hiragana in a folder", "\x95\x5C\x82\xBE\x82\xE6/\x88\xEA\x97\x97\x95\x5C.txt",
       MEMBER_NAME_CP932, "表だよ/一覧表.txt"},
      {"CP932 half-width katakana", "\xC3\xBD\xC4.txt", MEMBER_NAME_CP932, "ﾃｽﾄ.txt"},
      // CP932 that happens to be valid UTF-8 is read as UTF-8: "ﾃｽ" is C3 BD, which is "ý".
      {"CP932 that is valid UTF-8", "\xC3\xBD.txt", MEMBER_NAME_UTF8, "ý.txt"},
      // "ああ" in UTF-8 is also valid CP932 ("縺ゅ≠"): UTF-8 wins, as for most such names.
      {"UTF-8 that is also valid CP932", "\xE3\x81\x82\xE3\x81\x82", MEMBER_NAME_UTF8, "ああ"},
      // CP866 "Привет": 8F E0 A8 A2 A5 E2; E2 needs a second byte, '.' is none.
      {"CP866, neither", "\x8F\xE0\xA8\xA2\xA5\xE2.txt", MEMBER_NAME_ESCAPED,
       "%8F%E0%A8%A2%A5%E2.txt"},
      {"invalid Shift-JIS second byte", "a\x81\x20z", MEMBER_NAME_ESCAPED, "a%81 z"},
      {"lone lead byte at the end", "name\x81", MEMBER_NAME_ESCAPED, "name%81"},
      {"escaped '%' stays lossless", "100%\x81/x", MEMBER_NAME_ESCAPED, "100%25%81/x"},
      {"a surrogate in UTF-8 form, 0x80 alone no CP932", "\xED\xA0\x80", MEMBER_NAME_ESCAPED,
       "%ED%A0%80"},
      {"empty", "", MEMBER_NAME_CP932, ""},
  };
  for (const Case& c : cases) {
    Reading r = ReadUndeclared(c.raw, false);
    EXPECT_EQ(r.how, c.how) << c.what;
    EXPECT_EQ(r.name, c.name) << c.what;
    // Where CP437 is the default (ZIP), a name UTF-8 or CP932 can read is read the same.
    if (c.how != MEMBER_NAME_ESCAPED) {
      Reading zip = ReadUndeclared(c.raw, true);
      EXPECT_EQ(zip.how, c.how) << c.what;
      EXPECT_EQ(zip.name, c.name) << c.what;
    }
  }
}

// ZIP's own default: a name valid in neither UTF-8 nor CP932 is CP437 there, where every byte
// is a character (expected texts from Python's cp437 codec); other formats escape it.
TEST(MemberName, NeitherUtf8NorCp932IsCp437WhereThatIsTheDefault) {
  const struct {
    std::string raw, cp437;
  } cases[] = {
      {"\x8F\xE0\xA8\xA2\xA5\xE2.txt", "\xC3\x85\xCE\xB1\xC2\xBF\xC3\xB3\xC3\x91\xCE\x93.txt"},
      {"a\x81\x20z", "a\xC3\xBC z"},
      {"name\x81", "name\xC3\xBC"},
      {"100%\x81/x", "100%\xC3\xBC/x"},
      {"\xED\xA0\x80", "\xCF\x86\xC3\xA1\xC3\x87"},
      {"dir\\\xB0\xDB\xFF", "dir\\\xE2\x96\x91\xE2\x96\x88\xC2\xA0"},
  };
  for (const auto& c : cases) {
    Reading zip = ReadUndeclared(c.raw, true);
    EXPECT_EQ(zip.how, MEMBER_NAME_CP437) << c.raw;
    EXPECT_EQ(zip.name, c.cp437) << c.raw;
    EXPECT_EQ(ReadUndeclared(c.raw, false).how, MEMBER_NAME_ESCAPED) << c.raw;
  }
}

std::string Unescape(const std::string& escaped) {
  std::string raw;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '%') {
      raw += static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      raw += escaped[i];
    }
  }
  return raw;
}

TEST(MemberName, WithoutACp932ConverterNonUtf8NamesAreEscaped) {
  std::vector<char> out(32);
  size_t length;
  EXPECT_EQ(member_name_read_undeclared("\x95\x5C.txt", 6, nullptr, nullptr, false, out.data(),
                                        out.size(), &length),
            MEMBER_NAME_ESCAPED);
  EXPECT_STREQ(out.data(), "%95\\.txt");
}

TEST(MemberName, EscapingLosesNoByte) {
  std::string every;
  for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
  std::vector<char> out(MEMBER_NAME_BUFFER_SIZE(every.size()));
  size_t length = member_name_escape(every.data(), every.size(), out.data(), out.size());
  std::string escaped(out.data(), length);
  EXPECT_EQ(Unescape(escaped), every);
  for (unsigned char c : escaped) EXPECT_LT(c, 0x80) << "an escaped name is ASCII";
}

TEST(MemberName, EscapingRespectsTheRoom) {
  const std::string raw = "a\x81";  // escapes to "a%81": 4 bytes and the NUL
  for (size_t room : {0, 1, 4}) {
    std::vector<char> out(room + 1, 'x');
    EXPECT_EQ(member_name_escape(raw.data(), raw.size(), out.data(), room), 0u) << room;
    if (room > 0) {
      EXPECT_EQ(out[0], '\0');
    }
    EXPECT_EQ(out[room], 'x') << "nothing written past the room";
  }
  char out[5];
  EXPECT_EQ(member_name_escape(raw.data(), raw.size(), out, sizeof out), 4u);
  EXPECT_STREQ(out, "a%81");
}

TEST(MemberName, Utf8Validity) {
  struct Case {
    std::string text;
    bool valid, multibyte;
  };
  const Case cases[] = {
      {"", true, false},
      {"plain", true, false},
      {"é", true, true},
      {"\xC0\xAF", false, false},  // overlong '/'
      {"\xE0\x80\xAF", false, false},
      {"\xF4\x90\x80\x80", false, false},  // past U+10FFFF
      {"\xE3\x81", false, false},          // cut short
      {"\x80", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(member_name_is_utf8(c.text.data(), c.text.size()), c.valid) << c.text;
    EXPECT_EQ(member_name_is_multibyte_utf8(c.text.data(), c.text.size()), c.multibyte) << c.text;
  }
}

}  // namespace
