// What a Windows user expects of an extractor besides the data, under Wine: the archive's zone
// (mark of the web) on every file, the members' read-only, hidden and system attributes, long
// paths, refusals that name their cause, and names that differ only in case. Outcomes are read
// back with the wide-character API, as Explorer would see them.
//
// What Wine cannot show: it keeps a stream "a.txt:Zone.Identifier" as a file of that very name
// beside a.txt (NTFS keeps it inside the file and moves it with it; FAT keeps none: the call
// then succeeds and its message says how many files went without their marks); it keeps no
// read-only attribute on a folder (Windows does, and ignores it when writing into the folder);
// and its GetFinalPathNameByHandleW refuses paths past about 260 characters whatever the size
// given, so the retry with the size Windows asks for cannot run here.
#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "tests/zip_bytes.h"

namespace {

using CommandEntry = int(__stdcall *)(HWND, const char *, char *, DWORD);

std::wstring Wide(const std::string &text, UINT code_page = CP_ACP) {
  int length = MultiByteToWideChar(code_page, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(length > 0 ? length - 1 : 0, L'\0');
  if (length > 1) MultiByteToWideChar(code_page, 0, text.c_str(), -1, &wide[0], length);
  return wide;
}

// One call of a command-line entry point, with an output buffer as a caller may give.
struct Call {
  int result;
  std::string message;
};

// Each library's command line, as arclib writes it.
std::string CommandLine(const std::string &library, const std::string &archive,
                        const std::string &destination) {
  std::string quoted = "\"" + archive + "\" ";
  if (library == "unlha32.dll") return "e " + quoted + "-x1m1 \"" + destination + "\"";
  if (library == "tar32.dll") return "x " + quoted + "\"" + destination + "\"";
  return "-x " + quoted + "\"" + destination + "\"";
}

Call Extract(const char *library, const char *entry, const std::string &archive,
             const std::string &destination) {
  HMODULE module = LoadLibraryA(JoinPath(BinFolder(), library).c_str());
  if (module == nullptr) return {-1, "not loaded"};
  auto function =
      reinterpret_cast<CommandEntry>(reinterpret_cast<void (*)()>(GetProcAddress(module, entry)));
  std::string line = CommandLine(library, archive, destination);
  char message[512] = "";
  int result = function == nullptr ? -1 : function(nullptr, line.c_str(), message, sizeof message);
  FreeLibrary(module);
  return {result, message};
}

using zip_bytes::Put16;
using zip_bytes::Put32;

uint32_t Crc32(const std::string &data) {
  return crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
}

struct Member {
  std::string name;     // a folder ends in '/'
  unsigned attributes;  // MS-DOS: 1 read-only, 2 hidden, 4 system
  std::string data;
};

// A stored ZIP whose members were written on `host` (0 MS-DOS, 3 Unix, 10 NTFS); names are
// flagged UTF-8.
std::string Zip(const std::vector<Member> &members, unsigned host = 0) {
  std::vector<zip_bytes::RawMember> raw;
  for (const Member &m : members) {
    bool folder = !m.name.empty() && m.name.back() == '/';
    zip_bytes::RawMember r;
    r.name = m.name;
    r.data = m.data;
    r.made_by = static_cast<uint16_t>(host << 8 | 20);
    r.external = m.attributes | (folder ? 0x10 : 0x20) | (host == 3 ? 0644u << 16 : 0);
    r.flags = 0x0800;
    raw.push_back(r);
  }
  return zip_bytes::RawZip(raw);
}

// A CAB of stored files in one folder and one data block (no checksum).
std::string Cab(const std::vector<Member> &members) {
  std::string files, data;
  for (const Member &m : members) {
    Put32(&files, static_cast<uint32_t>(m.data.size()));
    Put32(&files, static_cast<uint32_t>(data.size()));
    Put16(&files, 0);
    Put16(&files, 0x21);
    Put16(&files, 0);
    Put16(&files, m.attributes | 0x20);
    files += m.name + '\0';
    data += m.data;
  }
  const uint32_t files_at = 36 + 8, data_at = files_at + static_cast<uint32_t>(files.size());
  std::string cab = "MSCF";
  Put32(&cab, 0);
  Put32(&cab, data_at + 8 + static_cast<uint32_t>(data.size()));
  Put32(&cab, 0);
  Put32(&cab, files_at);
  Put32(&cab, 0);
  cab += "\x03\x01";
  Put16(&cab, 1);
  Put16(&cab, static_cast<unsigned>(members.size()));
  Put16(&cab, 0);
  Put16(&cab, 0);
  Put16(&cab, 0);
  Put32(&cab, data_at);  // the folder: its data, one block, stored
  Put16(&cab, 1);
  Put16(&cab, 0);
  cab += files;
  Put32(&cab, 0);
  Put16(&cab, static_cast<unsigned>(data.size()));
  Put16(&cab, static_cast<unsigned>(data.size()));
  return cab + data;
}

unsigned Crc16(const std::string &data) {
  unsigned crc = 0;
  for (unsigned char c : data) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// An LZH of level-0 headers, stored (-lh0-).
std::string Lzh(const std::vector<Member> &members) {
  std::string lzh;
  for (const Member &m : members) {
    std::string header = "-lh0-";
    Put32(&header, static_cast<uint32_t>(m.data.size()));
    Put32(&header, static_cast<uint32_t>(m.data.size()));
    Put16(&header, 0);
    Put16(&header, 0x21);
    header.push_back(static_cast<char>(m.attributes | 0x20));
    header.push_back('\0');
    header.push_back(static_cast<char>(m.name.size()));
    header += m.name;
    Put16(&header, Crc16(m.data));
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    lzh.push_back(static_cast<char>(header.size()));
    lzh.push_back(static_cast<char>(sum & 0xFF));
    lzh += header + m.data;
  }
  return lzh + '\0';
}

// A RAR 4 block: its CRC (the low half of the CRC-32 of the rest), then the rest.
std::string RarBlock(const std::string &rest) {
  std::string block;
  Put16(&block, Crc32(rest) & 0xFFFF);
  return block + rest;
}

// A RAR 4 of stored members written on Win32; a folder ends in '/', written with '\'.
std::string Rar4(const std::vector<Member> &members) {
  std::string rar = "Rar!\x1a\x07";
  rar.push_back('\0');
  std::string main = "\x73";
  Put16(&main, 0);
  Put16(&main, 13);
  Put16(&main, 0);
  Put32(&main, 0);
  rar += RarBlock(main);
  for (const Member &m : members) {
    bool folder = m.name.back() == '/';
    std::string name = m.name.substr(0, m.name.size() - folder);
    for (char &c : name) c = c == '/' ? '\\' : c;
    std::string head = "\x74";
    Put16(&head, 0x8000 | (folder ? 0xE0 : 0));
    Put16(&head, static_cast<unsigned>(32 + name.size()));
    Put32(&head, static_cast<uint32_t>(m.data.size()));
    Put32(&head, static_cast<uint32_t>(m.data.size()));
    head.push_back('\x02');  // Win32
    Put32(&head, Crc32(m.data));
    Put32(&head, 0x00210000);  // 1980-01-01
    head += "\x1d\x30";        // version 2.9, stored
    Put16(&head, static_cast<unsigned>(name.size()));
    Put32(&head, m.attributes | (folder ? 0x10 : 0x20));
    rar += RarBlock(head + name) + m.data;
  }
  std::string end = "\x7b";
  Put16(&end, 0x4000);
  Put16(&end, 7);
  return rar + RarBlock(end);
}

// The .uu text of one of libarchive's test archives, decoded.
std::string UuDecoded(const std::string &text) {
  std::string out;
  size_t at = text.find("begin ");
  at = at == std::string::npos ? text.size() : text.find('\n', at);
  while (at != std::string::npos && at + 1 < text.size()) {
    size_t end = text.find('\n', at + 1);
    std::string line =
        text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    if (line.empty() || line == "end" || line[0] == '`') break;
    size_t count = (line[0] - 32) & 63;
    std::string bytes;
    for (size_t i = 1; i + 3 < line.size() + 3 && bytes.size() < count; i += 4) {
      unsigned quad = 0;
      for (size_t k = 0; k < 4; ++k) {
        unsigned char c = i + k < line.size() ? line[i + k] : ' ';
        quad = quad << 6 | ((c - 32) & 63);
      }
      bytes.push_back(static_cast<char>(quad >> 16));
      bytes.push_back(static_cast<char>(quad >> 8));
      bytes.push_back(static_cast<char>(quad));
    }
    out += bytes.substr(0, count);
  }
  return out;
}

std::string StreamOf(const std::string &path) {
  HANDLE handle = CreateFileW((Wide(path) + L":Zone.Identifier").c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "(none)";
  char buffer[4096];
  DWORD count = 0;
  ReadFile(handle, buffer, sizeof buffer, &count, nullptr);
  CloseHandle(handle);
  return std::string(buffer, count);
}

bool WriteStream(const std::string &path, const std::string &content) {
  HANDLE handle = CreateFileW((Wide(path) + L":Zone.Identifier").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  bool done =
      handle != INVALID_HANDLE_VALUE &&
      ::WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
      written == content.size();
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return done;
}

// The read-only, hidden and system bits of what stands at `path`; 0xFF when nothing does.
unsigned AttributesOf(const std::string &path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0xFF;
  return attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

// Clears every attribute below `folder`, so that the scratch folder can be removed.
void ClearAttributes(const std::wstring &folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName, path = folder + L"\\" + name;
    if (name == L"." || name == L"..") continue;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ClearAttributes(path);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

class Scratch : public ScratchFolder {
 public:
  ~Scratch() { ClearAttributes(Wide(path())); }
};

const char kZone[] =
    "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.org/\r\n"
    "HostUrl=https://example.org/files/a.zip\r\n";

// Every file written from an archive that carries a zone gets the same zone; folders get none;
// without a zone, or with the setting off, no file gets one.
TEST(Win32Marks, EveryFileTakesTheArchivesZone) {
  std::vector<Member> members = {{"top.txt", 0, "t"}, {"sub/", 0, ""}};
  for (int i = 0; i < 12; ++i) members.push_back({"sub/f" + std::to_string(i) + ".txt", 0, "x"});
  struct Case {
    const char *threads;
    bool zone;
    const char *setting;
    bool marked;
  } cases[] = {{"1", true, "", true},   {"4", true, "", true},   {"1", false, "", false},
               {"1", true, "0", false}, {"4", true, "0", false}, {"1", true, "1", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("zone ") + (c.zone ? "yes" : "no") + ", setting '" + c.setting + "'");
    Scratch scratch;
    ASSERT_TRUE(WriteFile(scratch / "a.zip", Zip(members)));
    if (c.zone) {
      ASSERT_TRUE(WriteStream(scratch / "a.zip", kZone));
    }
    SetEnvironment("ARCLIB_MARK_OF_THE_WEB", c.setting);
    Call call = Extract("unzip32.dll", "UnZip", scratch / "a.zip", scratch / "out");
    SetEnvironment("ARCLIB_MARK_OF_THE_WEB", "");
    EXPECT_EQ(call.result, 0) << call.message;
    EXPECT_EQ(call.message, "");
    for (const Member &m : members) {
      std::string path = scratch / ("out\\" + m.name);
      if (m.name.back() == '/') {
        EXPECT_EQ(StreamOf(path.substr(0, path.size() - 1)), "(none)") << m.name;
      } else {
        EXPECT_EQ(StreamOf(path), c.marked ? kZone : "(none)") << m.name;
      }
    }
  }
}

// Read-only, hidden and system from the member, for each format that keeps them; the files are
// complete and a read-only folder still received its members.
TEST(Win32Marks, AttributesOfEachFormat) {
  const std::vector<Member> files = {{"plain.txt", 0, "p"},
                                     {"ro.txt", 1, "r"},
                                     {"hidden.txt", 2, "h"},
                                     {"system.txt", 4, "s"},
                                     {"all.txt", 7, "a"}};
  std::vector<Member> zip_members = files;
  zip_members.push_back({"rodir/", 1, ""});
  zip_members.push_back({"rodir/inside.txt", 1, "i"});
  zip_members.push_back({"hiddendir/", 2, ""});
  struct Case {
    const char *name, *library, *entry;
    std::string bytes;
    std::vector<Member> expected;
  } cases[] = {
      {"a.zip", "unzip32.dll", "UnZip", Zip(zip_members), zip_members},
      {"ntfs.zip", "unzip32.dll", "UnZip", Zip(files, 10), files},
      {"a.cab", "cab32.dll", "Cab", Cab(files), files},
      {"a.lzh", "unlha32.dll", "Unlha", Lzh(files), files},
      {"a.rar", "Unrar32.dll", "Unrar", Rar4(zip_members), zip_members},
      {"fileattr.rar",
       "Unrar32.dll",
       "Unrar",
       UuDecoded(ReadFile(RAR5_FILEATTR_UU)),
       {{"readonly.txt", 1, ""},
        {"hidden.txt", 2, ""},
        {"system.txt", 4, ""},
        {"ro_hidden.txt", 3, ""},
        {"dir_readonly/", 1, ""},
        {"dir_hidden/", 2, ""},
        {"dir_system/", 4, ""},
        {"dir_rohidden/", 3, ""}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    ASSERT_GT(c.bytes.size(), 20u);
    ASSERT_TRUE(WriteFile(scratch / c.name, c.bytes));
    Call call = Extract(c.library, c.entry, scratch / c.name, scratch / "out");
    EXPECT_EQ(call.result, 0) << call.message;
    for (const Member &m : c.expected) {
      bool folder = m.name.back() == '/';
      std::string path = scratch / ("out\\" + m.name.substr(0, m.name.size() - folder));
      // Wine keeps no read-only attribute on a folder.
      unsigned expected = folder ? m.attributes & ~1u : m.attributes;
      EXPECT_EQ(AttributesOf(path), expected) << m.name;
      if (!folder && !m.data.empty()) {
        EXPECT_EQ(ReadFile(path), m.data) << m.name;
      }
    }
  }
}

// A later copy of a member replaces the earlier one this call wrote, also when that one is
// read-only; a Unix-made ZIP's bits are no MS-DOS attributes.
TEST(Win32Marks, LaterCopiesAndUnixMembers) {
  Scratch scratch;
  ASSERT_TRUE(
      WriteFile(scratch / "twice.zip", Zip({{"same.txt", 1, "old"}, {"same.txt", 0, "new"}})));
  Call call = Extract("unzip32.dll", "UnZip", scratch / "twice.zip", scratch / "out");
  EXPECT_EQ(call.result, 0) << call.message;
  EXPECT_EQ(ReadFile(scratch / "out\\same.txt"), "new");
  EXPECT_EQ(AttributesOf(scratch / "out\\same.txt"), 0u);

  ASSERT_TRUE(WriteFile(scratch / "unix.zip", Zip({{"u.txt", 7, "u"}}, 3)));
  call = Extract("unzip32.dll", "UnZip", scratch / "unix.zip", scratch / "unix");
  EXPECT_EQ(call.result, 0) << call.message;
  EXPECT_EQ(AttributesOf(scratch / "unix\\u.txt"), 0u);
}

// A member whose name Windows would not keep, or which differs only in case from one written
// before, is refused (0x8006) with a message that names the cause; the other members are
// written.
TEST(Win32Names, RefusalsNameTheirCause) {
  struct Case {
    std::vector<std::string> names;
    const char *cause;
  } cases[] = {
      {{"CON", "ok.txt"}, "device name"},
      {{"dir/nul.txt", "ok.txt"}, "device name"},
      {{"trail.", "ok.txt"}, "ending in a dot or a blank"},
      {{"blank ", "ok.txt"}, "ending in a dot or a blank"},
      {{"q?.txt", "ok.txt"}, "character Windows reserves"},
      {{"name:stream", "ok.txt"}, "':'"},
      {{"AUX/inside.txt", "ok.txt"}, "device name"},
      {{"ok.txt", "OK.TXT"}, "same name but for case"},
      {{"\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2", "ok.txt",  // ПРИВЕТ, привет
        "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
       "same name but for case"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.names[0]);
    Scratch scratch;
    std::vector<Member> members;
    for (const std::string &name : c.names) members.push_back({name, 0, name});
    ASSERT_TRUE(WriteFile(scratch / "a.zip", Zip(members)));
    Call call = Extract("unzip32.dll", "UnZip", scratch / "a.zip", scratch / "out");
    EXPECT_EQ(call.result, 0x8006);
    EXPECT_NE(call.message.find(c.cause), std::string::npos) << call.message;
    EXPECT_EQ(call.message.find("exists already"), std::string::npos) << call.message;
    EXPECT_EQ(ReadFile(scratch / "out\\ok.txt"), "ok.txt");
  }
  // A tar name holds '\' as a byte of its own, which Windows would take for a separator.
  Scratch scratch;
  std::string tar(512, '\0');
  tar.replace(0, 7, "a\\b.txt");
  tar.replace(100, 7, "0000644");
  tar.replace(124, 11, "00000000001");
  tar.replace(136, 11, "00000000000");
  tar[156] = '0';
  tar.replace(257, 6, std::string("ustar\0", 6));
  tar.replace(263, 2, "00");
  tar.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char b : tar) sum += b;
  char checksum[8];
  snprintf(checksum, sizeof checksum, "%06o", sum);
  tar.replace(148, 7, std::string(checksum, 6) + '\0');
  tar += std::string("x") + std::string(511, '\0') + std::string(1024, '\0');
  ASSERT_TRUE(WriteFile(scratch / "a.tar", tar));
  Call call = Extract("tar32.dll", "Tar", scratch / "a.tar", scratch / "out");
  EXPECT_EQ(call.result, 0x8006);
  EXPECT_NE(call.message.find("character Windows reserves"), std::string::npos) << call.message;
}

// Names that differ only in case are one file on Windows: the first member keeps it under its
// own spelling, and the second is refused rather than replacing it.
TEST(Win32Names, CaseOnlyTwinsKeepTheFirst) {
  Scratch scratch;
  ASSERT_TRUE(
      WriteFile(scratch / "a.zip",
                Zip({{"Read.Me", 0, "first"}, {"other.txt", 0, "o"}, {"READ.ME", 0, "second"}})));
  Call call = Extract("unzip32.dll", "UnZip", scratch / "a.zip", scratch / "out");
  EXPECT_EQ(call.result, 0x8006) << call.message;
  EXPECT_NE(call.message.find("READ.ME"), std::string::npos) << call.message;
  EXPECT_EQ(ReadFile(scratch / "out\\read.me"), "first");
  EXPECT_EQ(ReadFile(scratch / "out\\other.txt"), "o");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Wide(scratch / "out\\READ.ME").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_EQ(std::wstring(found.cFileName), L"Read.Me");
}

// Member paths through "\\?\" form: a member path that ends well past MAX_PATH bytes from the
// drive works when each folder on its way stays within what Wine's final-path call answers; one
// past that fails honestly (0x8005), leaves no partial file, and the other members come out.
TEST(Win32Paths, LongMemberPaths) {
  Scratch scratch;
  const std::string folder(120, 'd'), name(200, 'n');
  // The folders stay below 260 characters; the file's own path goes past it.
  const std::string within = folder + "/" + name + ".txt";
  const std::string beyond = folder + "/" + folder + "/" + folder + "/" + name + ".txt";
  ASSERT_TRUE(
      WriteFile(scratch / "long.zip",
                Zip({{within, 0, "within"}, {beyond, 0, "beyond"}, {"short.txt", 0, "s"}})));
  Call call = Extract("unzip32.dll", "UnZip", scratch / "long.zip", scratch / "out");
  ASSERT_GT((scratch / ("out\\" + within)).size(), static_cast<size_t>(MAX_PATH));
  EXPECT_EQ(ReadFile(scratch / "out\\short.txt"), "s");
  std::wstring long_file = L"\\\\?\\" + Wide(scratch / ("out\\" + folder + "\\" + name + ".txt"));
  HANDLE handle = CreateFileW(long_file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  if (handle != INVALID_HANDLE_VALUE) {
    char buffer[16];
    DWORD count = 0;
    ::ReadFile(handle, buffer, sizeof buffer, &count, nullptr);
    CloseHandle(handle);
    EXPECT_EQ(std::string(buffer, count), "within");
  }
  // Under Wine the folder past 260 characters cannot be checked, so it is not entered.
  EXPECT_EQ(call.result, 0x8005) << call.message;
  EXPECT_NE(call.message.find("cannot create a folder"), std::string::npos) << call.message;
  std::wstring inner = L"\\\\?\\" + Wide(scratch / ("out\\" + folder + "\\" + folder));
  std::vector<std::wstring> left;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((inner + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) {
        left.push_back(found.cFileName);
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  for (const std::wstring &entry : left) {
    EXPECT_EQ(entry.find(L".partial"), std::wstring::npos);
  }
}

}  // namespace
