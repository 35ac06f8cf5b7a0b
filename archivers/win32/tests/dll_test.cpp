// The Win32 archiver DLLs as arclib uses them, under Wine: their exports, DllCheck, names
// Windows cannot keep, a destination that is a link, Shift-JIS command lines, and many loads
// and threads. Outcomes are read back from the disk with the wide-character API.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "arclib/arclib.h"
#include "support.h"
#include "tests/zip_bytes.h"

namespace {

using CommandEntry = int(__stdcall *)(HWND, const char *, char *, DWORD);

std::string DllPath(const std::string &name) { return JoinPath(BinFolder(), name); }

std::wstring Wide(const std::string &text, UINT code_page) {
  int length = MultiByteToWideChar(code_page, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(length > 0 ? length - 1 : 0, L'\0');
  if (length > 1) MultiByteToWideChar(code_page, 0, text.c_str(), -1, &wide[0], length);
  return wide;
}

std::string Utf8(const std::wstring &wide) {
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(length > 0 ? length - 1 : 0, '\0');
  if (length > 1)
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0], length, nullptr, nullptr);
  return text;
}

// Every entry below `folder` as a UTF-8 path relative to it; folders end in '/'.
void ListWide(const std::wstring &folder, const std::string &prefix, std::set<std::string> *out) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::string relative = prefix + Utf8(name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out->insert(relative + "/");
      ListWide(folder + L"\\" + name, relative + "/", out);
    } else {
      out->insert(relative);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::set<std::string> Tree(const std::string &folder) {
  std::set<std::string> entries;
  ListWide(Wide(folder, CP_ACP), "", &entries);
  return entries;
}

void RemoveWideTree(const std::wstring &path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") RemoveWideTree(path + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

class Library {
 public:
  explicit Library(const std::string &name) : module_(LoadLibraryA(DllPath(name).c_str())) {}
  ~Library() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;
  HMODULE module() const { return module_; }
  CommandEntry entry(const char *name) const {
    return reinterpret_cast<CommandEntry>(
        reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_;
};

int UnZip(CommandEntry entry, const std::string &archive, const std::string &destination) {
  std::string line = "-x  \"" + archive + "\" \"" + destination + "\"";
  return entry(nullptr, line.c_str(), nullptr, 0);
}

// A ZIP of `names`, each holding its own name, written with libarchive.
bool WriteZip(const std::string &path, const std::vector<std::string> &names) {
  struct archive *writer = archive_write_new();
  archive_write_set_format_zip(writer);
  archive_write_set_options(writer, "hdrcharset=UTF-8");
  bool written = archive_write_open_filename(writer, path.c_str()) == ARCHIVE_OK;
  for (const std::string &name : names) {
    if (!written) break;
    struct archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(name.size()));
    written = archive_write_header(writer, entry) == ARCHIVE_OK &&
              archive_write_data(writer, name.data(), name.size()) ==
                  static_cast<la_ssize_t>(name.size());
    archive_entry_free(entry);
  }
  written = archive_write_close(writer) == ARCHIVE_OK && written;
  archive_write_free(writer);
  return written;
}

TEST(Win32Dlls, ExportTheirEntryPointsUndecorated) {
  struct Row {
    const char *file;
    std::vector<const char *> entries;
  };
  const Row rows[] = {{"unlha32.dll", {"Unlha"}},
                      {"unzip32.dll", {"UnZip"}},
                      {"cab32.dll", {"Cab"}},
                      {"Unrar32.dll", {"Unrar"}},
                      {"Unrar.dll", {"RAROpenArchive", "RARProcessFile", "RARCloseArchive"}},
                      {"tar32.dll", {"Tar"}}};
  for (const Row &row : rows) {
    Library library(row.file);
    ASSERT_NE(library.module(), nullptr) << row.file;
    for (const char *entry : row.entries) {
      EXPECT_NE(GetProcAddress(library.module(), entry), nullptr) << row.file << " " << entry;
      std::string decorated = std::string("_") + entry + "@16";
      EXPECT_EQ(GetProcAddress(library.module(), decorated.c_str()), nullptr) << decorated;
    }
  }
}

// DllCheck, copied beside a set of the DLLs, reports the formats they unpack.
TEST(Win32Dlls, DllCheckListsWhatIsInstalled) {
  const std::string all[] = {"unlha32.dll", "unzip32.dll", "cab32.dll",
                             "Unrar32.dll", "Unrar.dll",   "tar32.dll"};
  struct Case {
    std::vector<std::string> installed;
    std::vector<std::string> listed;  // the library names DllCheck prints
  };
  const Case cases[] = {
      {{all, all + 6}, {"unlha32.dll", "unzip32.dll", "cab32.dll", "unrar32.dll", "tar32.dll"}},
      {{"Unrar.dll"}, {"unrar32.dll"}},
      {{"Unrar32.dll"}, {"unrar32.dll"}},
  };
  for (const Case &c : cases) {
    ScratchFolder folder;
    ASSERT_TRUE(CopyFileTo(DllPath("DllCheck.exe"), folder / "DllCheck.exe"));
    for (const std::string &name : c.installed) {
      ASSERT_TRUE(CopyFileTo(DllPath(name), folder / name));
    }
    RunResult result = RunProgram(folder / "DllCheck.exe", {});
    for (const std::string &name : c.listed) {
      EXPECT_NE(result.output.find(name + "が導入済みです"), std::string::npos)
          << name << " with " << c.installed.size() << " installed:\n"
          << result.output;
    }
    if (c.installed.size() == 1) {
      EXPECT_EQ(result.output.find("unzip32.dllが導入済みです"), std::string::npos);
    }
  }
}

// Each name Windows would take otherwise than written is refused, like a name that is taken
// (0x8006); the other members are extracted; nothing lands outside the destination.
TEST(Win32Dlls, RefusesNamesWindowsCannotKeep) {
  const std::vector<std::string> refused = {
      "nul.txt", "CON",    "com1.tar.gz",        "LPT9",       "aux .txt",
      "trail.",  "blank ", "name:stream",        "q?.txt",     "pipe|x",
      "star*",   "lt<gt>", "dir/PRN/inside.txt", "COM\xc2\xb9"};
  // Names close to those, which Windows keeps as written.
  const std::vector<std::string> kept = {"conx.txt",    "COM10", "con_x",
                                         ".hidden",     "a..b",  "\xe6\x97\xa5\xe6\x9c\xac.txt",
                                         "dir/kept.txt"};
  std::vector<std::string> names = refused;
  names.insert(names.end(), kept.begin(), kept.end());
  ScratchFolder scratch;
  ASSERT_TRUE(WriteZip(scratch / "hazards.zip", names));
  Library library("unzip32.dll");
  CommandEntry entry = library.entry("UnZip");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(UnZip(entry, scratch / "hazards.zip", scratch / "out"), 0x8006);
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert("dir/");
  EXPECT_EQ(Tree(scratch / "out"), expected);
  for (const std::string &path : Tree(scratch.path())) {
    EXPECT_TRUE(path == "hazards.zip" || path.rfind("out/", 0) == 0) << path;
  }
}

// An existing file is never replaced: a second extraction over the first reports 0x8006 and
// leaves the files as they were.
TEST(Win32Dlls, NeverReplacesAnExistingFile) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteZip(scratch / "a.zip", {"same.txt"}));
  ASSERT_TRUE(MakeFolder(scratch / "out"));
  ASSERT_TRUE(WriteFile(scratch / "out" + "\\same.txt", "mine"));
  Library library("unzip32.dll");
  EXPECT_EQ(UnZip(library.entry("UnZip"), scratch / "a.zip", scratch / "out"), 0x8006);
  EXPECT_EQ(ReadFile(scratch / "out" + "\\same.txt"), "mine");
  EXPECT_EQ(Tree(scratch / "out"), (std::set<std::string>{"same.txt"}));
}

// A junction written through FSCTL_SET_REPARSE_POINT (the mount-point layout, which windows.h
// does not declare).
bool MakeJunction(const std::wstring &link, const std::wstring &target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD error = GetLastError();
  BOOL done = FALSE;
  if (handle != INVALID_HANDLE_VALUE) {
    const std::wstring substitute = L"\\??\\" + target;
    const size_t first = (substitute.size() + 1) * sizeof(wchar_t);
    const size_t names = first + (target.size() + 1) * sizeof(wchar_t);
    std::vector<BYTE> buffer(16 + names);
    auto put16 = [&buffer](size_t at, size_t value) {
      buffer[at] = static_cast<BYTE>(value & 0xFF);
      buffer[at + 1] = static_cast<BYTE>(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(&buffer[0], &tag, sizeof tag);
    put16(4, 8 + names);                             // the bytes after this header
    put16(8, 0);                                     // the substitute name's offset
    put16(10, substitute.size() * sizeof(wchar_t));  // and length
    put16(12, first);                                // the print name's offset
    put16(14, target.size() * sizeof(wchar_t));      // and length
    memcpy(&buffer[16], substitute.c_str(), first);
    memcpy(&buffer[16 + first], target.c_str(), names - first);
    DWORD returned = 0;
    done = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                           static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    error = GetLastError();
    CloseHandle(handle);
  }
  if (!done) RemoveDirectoryW(link.c_str());
  SetLastError(error);
  return done;
}

// Runs a host program under Wine, which starts a Unix program through CreateProcessW, and
// waits until `done` holds: the handle it gives does not wait for the program's end.
template <typename Done>
bool RunOnHost(const std::wstring &folder, std::wstring line, Done done) {
  if (GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name") == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  const std::wstring program = L"Z:\\bin\\" + line.substr(0, line.find(L' '));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int i = 0; i < 200 && !done(); ++i) Sleep(25);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return done();
}

// The volume and file index of the folder `path` names, reparse points followed.
bool FolderIdentity(const std::wstring &path, std::pair<DWORD, uint64_t> *identity) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  *identity = {info.dwVolumeSerialNumber,
               static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  return known;
}

bool IsReparsePoint(const std::wstring &path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The destination's own place is a reparse point to another folder, as another user could put
// there after the folder was made: the call fails (0x8005) and writes nothing through it, the
// link stays, and the same archive comes out whole into a plain folder, and into a new folder
// whose parent is a link (links before the last name are the caller's own). Before the call the
// link is checked to lead to the target, so a followed link would have written there.
//
// Wine 8 makes no reparse point of its own: CreateSymbolicLinkW answers TRUE and makes
// nothing, and FSCTL_SET_REPARSE_POINT answers ERROR_NOT_SUPPORTED. A Unix symbolic link made
// on the host shows as one (attributes 0x410), and Wine's CreateFileW follows it even with
// FILE_FLAG_OPEN_REPARSE_POINT. So the rows of the Win32 ways run where the system makes such
// links; the host's links run under Wine. Rows whose link cannot be made are named, and the test
// is skipped only when no link could be made at all.
TEST(Win32Dlls, DestinationThatIsAReparsePointIsNotFollowed) {
  enum Kind { kPlain, kSymbolicLink, kJunction, kHostLink, kUnderHostLink };
  struct Case {
    const char *label;
    Kind kind;
    bool relative;       // the link names its target relative to its own folder
    const char *suffix;  // written after the destination's name on the command line
  } cases[] = {
      {"plain folder", kPlain, false, ""},
      {"folder symbolic link", kSymbolicLink, false, ""},
      {"relative folder symbolic link", kSymbolicLink, true, ""},
      {"junction", kJunction, false, ""},
      {"host symbolic link", kHostLink, false, ""},
      {"relative host symbolic link", kHostLink, true, ""},
      {"host symbolic link, named with a trailing separator", kHostLink, true, "\\"},
      {"new folder under a host symbolic link", kUnderHostLink, true, ""},
  };
  const std::set<std::string> members = {"a.txt", "sub/", "sub/b.txt"};
  Library library("unzip32.dll");
  CommandEntry entry = library.entry("UnZip");
  ASSERT_NE(entry, nullptr);
  std::string not_made;
  int links_made = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ScratchFolder scratch;
    ASSERT_TRUE(WriteZip(scratch / "a.zip", {"a.txt", "sub/b.txt"}));
    ASSERT_TRUE(MakeFolder(scratch / "target"));
    const std::wstring folder = Wide(scratch.path(), CP_ACP);
    const std::wstring out = folder + (c.kind == kUnderHostLink ? L"\\via" : L"\\out");
    const std::wstring target = Wide(scratch / "target", CP_ACP);
    bool made = false;
    if (c.kind == kPlain) {
      made = CreateDirectoryW(out.c_str(), nullptr);
    } else if (c.kind == kSymbolicLink) {
      const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2;  // ALLOW_UNPRIVILEGED_CREATE
      made = CreateSymbolicLinkW(out.c_str(), c.relative ? L"target" : target.c_str(), flags) &&
             IsReparsePoint(out);
    } else if (c.kind == kJunction) {
      made = MakeJunction(out, target) && IsReparsePoint(out);
    } else {
      char unix_target[MAX_PATH * 4] = "target";
      if (!c.relative) {
        auto unix_name =
            reinterpret_cast<char *(__cdecl *)(const wchar_t *)>(reinterpret_cast<void (*)()>(
                GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
        char *name = unix_name == nullptr ? nullptr : unix_name(target.c_str());
        if (name != nullptr) snprintf(unix_target, sizeof unix_target, "%s", name);
        if (name != nullptr) HeapFree(GetProcessHeap(), 0, name);
      }
      // A link made on the host, as another local user would make it beside a Wine prefix.
      made = RunOnHost(
          folder,
          L"ln -s " + Wide(unix_target, CP_UTF8) + (c.kind == kUnderHostLink ? L" via" : L" out"),
          [&out] { return IsReparsePoint(out); });
    }
    if (!made) {
      ASSERT_NE(c.kind, kPlain);
      not_made += std::string(" ") + c.label + " (error " + std::to_string(GetLastError()) + ");";
      RemoveDirectoryW(out.c_str());
      continue;
    }
    const bool link = c.kind != kPlain && c.kind != kUnderHostLink;
    if (c.kind != kPlain) {
      ++links_made;
      std::pair<DWORD, uint64_t> through, direct;
      ASSERT_TRUE(FolderIdentity(out, &through));
      ASSERT_TRUE(FolderIdentity(target, &direct));
      ASSERT_EQ(through, direct) << "the link does not lead to the target";
    }
    const std::string destination = c.kind == kUnderHostLink ? "via\\out" : "out";
    int result = UnZip(entry, scratch / "a.zip", scratch / destination + c.suffix);
    if (link) {
      EXPECT_EQ(result, 0x8005);
      EXPECT_EQ(Tree(scratch / "target"), std::set<std::string>());
      EXPECT_TRUE(IsReparsePoint(out)) << "the link was replaced";
      // The link goes first, so that removing the scratch folder does not walk through it.
      // Wine's RemoveDirectoryW would remove the host link's target (empty) in its place.
      auto gone = [&out] { return GetFileAttributesW(out.c_str()) == INVALID_FILE_ATTRIBUTES; };
      EXPECT_TRUE(c.kind == kHostLink ? RunOnHost(folder, L"rm out", gone)
                                      : RemoveDirectoryW(out.c_str()));
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(Tree(scratch / (c.kind == kPlain ? "out" : "target\\out")), members);
      auto gone = [&out] { return GetFileAttributesW(out.c_str()) == INVALID_FILE_ATTRIBUTES; };
      if (c.kind == kUnderHostLink) {
        EXPECT_TRUE(RunOnHost(folder, L"rm via", gone));
      }
    }
  }
  if (links_made == 0) GTEST_SKIP() << "no reparse point could be made:" << not_made;
  if (!not_made.empty()) std::printf("links this system does not make:%s\n", not_made.c_str());
}

// Through arclib's options record, the extension entry point calls back in the caller's
// thread: each member as it is written, the bytes so far, and a set cancel flag stops it with
// nothing of the member left. Without options the standard entry point serves as before.
struct Watched {
  std::vector<std::string> members;
  uint64_t bytes = 0;
  DWORD thread = 0;
  bool other_thread = false;
};

TEST(Win32Dlls, OptionsRecordCallsBackInTheCallersThread) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteZip(scratch / "a.zip", {"one.txt", "two.txt"}));
  Library library("unzip32.dll");
  auto with_options =
      reinterpret_cast<int(__stdcall *)(HWND, const char *, char *, DWORD, ArcExtractOptions *)>(
          reinterpret_cast<void (*)()>(GetProcAddress(library.module(), "UnZipWithOptions")));
  ASSERT_NE(with_options, nullptr);
  Watched watched;
  watched.thread = GetCurrentThreadId();
  ArcExtractOptions options = {};
  options.size = sizeof options;
  options.version = ARC_OPTIONS_VERSION;
  options.context = &watched;
  options.member = [](void *context, const char *name) {
    Watched *seen = static_cast<Watched *>(context);
    seen->members.push_back(name);
    seen->other_thread |= GetCurrentThreadId() != seen->thread;
  };
  options.progress = [](void *context, uint64_t done, uint64_t) {
    static_cast<Watched *>(context)->bytes = done;
  };
  std::string line = "-x  \"" + (scratch / "a.zip") + "\" \"" + (scratch / "out") + "\"";
  EXPECT_EQ(with_options(nullptr, line.c_str(), nullptr, 0, &options), 0);
  EXPECT_EQ(watched.members, (std::vector<std::string>{"one.txt", "two.txt"}));
  EXPECT_EQ(watched.bytes, 14u);
  EXPECT_FALSE(watched.other_thread);
  EXPECT_EQ(Tree(scratch / "out"), (std::set<std::string>{"one.txt", "two.txt"}));

  volatile int cancel = 1;
  options.cancel = &cancel;
  line = "-x  \"" + (scratch / "a.zip") + "\" \"" + (scratch / "cancelled") + "\"";
  EXPECT_EQ(with_options(nullptr, line.c_str(), nullptr, 0, &options), 0x8007);
  EXPECT_EQ(Tree(scratch / "cancelled"), (std::set<std::string>{}));
}

// arclib passes Shift-JIS command lines: paths with characters whose second byte is '\'
// (表 is 95 5C) and a RAR volume set in such a folder, read through every volume.
TEST(Win32Dlls, ShiftJisPathsAndVolumeSets) {
  ScratchFolder scratch;
  const std::wstring folder = Wide(scratch.path(), CP_ACP) + L"\\\u8868\u793a";  // 表示
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  for (const char *volume :
       {"rar4_multivol.part1.rar", "rar4_multivol.part2.rar", "rar4_multivol.part3.rar"}) {
    ASSERT_TRUE(CopyFileW(Wide(FixturePath(volume), CP_ACP).c_str(),
                          (folder + L"\\" + Wide(volume, CP_ACP)).c_str(), TRUE));
  }
  ASSERT_TRUE(WriteZip(scratch / "z.zip", {"inside.txt"}));
  ASSERT_TRUE(
      CopyFileW(Wide(scratch / "z.zip", CP_ACP).c_str(), (folder + L"\\z.zip").c_str(), TRUE));
  // The test's literals are compiled to Shift-JIS, as arclib's are.
  const std::string sjis_folder = scratch.path() + "\\表示";
  Library unzip("unzip32.dll");
  EXPECT_EQ(UnZip(unzip.entry("UnZip"), sjis_folder + "\\z.zip", sjis_folder + "\\出力"), 0);
  std::set<std::string> zip_tree;
  ListWide(folder + L"\\\u51fa\u529b", "", &zip_tree);  // 出力
  EXPECT_EQ(zip_tree, (std::set<std::string>{"inside.txt"}));

  Library unrar("Unrar32.dll");
  std::string line =
      "-x \"" + sjis_folder + "\\rar4_multivol.part1.rar\" \"" + sjis_folder + "\\表\"";
  EXPECT_EQ(unrar.entry("Unrar")(nullptr, line.c_str(), nullptr, 0), 0);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW((folder + L"\\\u8868\\LibarchiveAddingTest.html").c_str(),
                                   GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 20111u);
  RemoveWideTree(folder);
}

struct Usage {
  unsigned handles;
  SIZE_T heap_bytes;
};

// The handles open in this process, counted one by one (Wine answers 0 to
// GetProcessHandleCount), and the bytes allocated in all its heaps (malloc's too), walked
// block by block: freed memory stays committed, so the commit charge hides a small leak.
Usage Measure() {
  Usage usage = {0, 0};
  DWORD flags;
  for (ULONG_PTR handle = 4; handle < 16384; handle += 4) {
    if (GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags)) ++usage.handles;
  }
  HANDLE heaps[64];
  DWORD count = GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < count && i < 64; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) usage.heap_bytes += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return usage;
}

// Loaded, used and freed again and again in one process, as arclib does per request. After a
// warm-up, further cycles grow neither the process's handles nor its heaps: a handle, or 64
// bytes, left behind by each cycle shows.
TEST(Win32Dlls, LoadExtractFreeCyclesLeaveNothingBehind) {
  enum { kWarmUp = 40, kMeasured = 250, kLeakPerCycle = 64 };
  ScratchFolder scratch;
  ASSERT_TRUE(WriteZip(scratch / "c.zip", {"a.txt", "sub/b.txt"}));
  const std::set<std::string> expected = {"a.txt", "sub/", "sub/b.txt"};
  auto cycle = [&](int n) {
    HMODULE module = LoadLibraryA(DllPath("unzip32.dll").c_str());
    ASSERT_NE(module, nullptr) << "cycle " << n;
    auto entry = reinterpret_cast<CommandEntry>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "UnZip")));
    std::string out = scratch / ("o" + std::to_string(n));
    int result = UnZip(entry, scratch / "c.zip", out);
    ASSERT_TRUE(FreeLibrary(module));
    ASSERT_EQ(result, 0) << "cycle " << n;
    ASSERT_FALSE(IsModuleLoaded("unzip32.dll")) << "cycle " << n;
    ASSERT_EQ(Tree(out), expected) << "cycle " << n;
    RemoveWideTree(Wide(out, CP_ACP));
  };
  for (int n = 0; n < kWarmUp; ++n) ASSERT_NO_FATAL_FAILURE(cycle(n));
  const Usage before = Measure();
  for (int n = kWarmUp; n < kWarmUp + kMeasured; ++n) ASSERT_NO_FATAL_FAILURE(cycle(n));
  const Usage after = Measure();
  EXPECT_LE(after.handles, before.handles + 2) << "handles before " << before.handles;
  EXPECT_LT(after.heap_bytes, before.heap_bytes + kMeasured * kLeakPerCycle)
      << "heap bytes before " << before.heap_bytes << ", after " << after.heap_bytes;
}

// The message in the output buffer is Shift-JIS, as arclib's byte strings are: a member named
// 表.txt (UTF-8 in the archive) is named in it as 95 5C.
TEST(Win32Dlls, TheOutputMessageIsShiftJis) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteZip(scratch / "m.zip", {"\xE8\xA1\xA8.txt"}));
  ASSERT_TRUE(MakeFolder(scratch / "out"));
  const std::wstring taken = Wide(scratch / "out", CP_ACP) + L"\\\u8868.txt";
  HANDLE file = CreateFileW(taken.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  Library library("unzip32.dll");
  CommandEntry entry = library.entry("UnZip");
  std::string line = "-x  \"" + (scratch / "m.zip") + "\" \"" + (scratch / "out") + "\"";
  char message[256];
  ASSERT_EQ(entry(nullptr, line.c_str(), message, sizeof message), 0x8006);
  EXPECT_NE(std::string(message).find(": \x95\x5C.txt"), std::string::npos) << message;
  // Bounded by the buffer, and never cut inside a character: with room for 表's first byte
  // only, the message ends before it.
  const std::string full = message;
  const size_t at = full.find("\x95\x5C");
  ASSERT_NE(at, std::string::npos);
  const struct {
    DWORD size;
    size_t kept;
  } cuts[] = {{1, 0}, {2, 1}, {DWORD(at + 2), at}, {DWORD(at + 3), at + 2}};
  for (const auto &cut : cuts) {
    char small[300];
    memset(small, 'x', sizeof small);
    entry(nullptr, line.c_str(), small, cut.size);
    EXPECT_EQ(std::string(small), full.substr(0, cut.kept)) << cut.size;
    EXPECT_EQ(small[cut.size], 'x') << cut.size;
  }
  EXPECT_EQ(Tree(scratch / "out"), (std::set<std::string>{"\xE8\xA1\xA8.txt"}));
}

// The ZIP members of zip_bytes.h through unzip32.dll, as on Linux: padded extra fields, bytes
// after the stream and zstd read, the damage beside them refused, Deflate64, Implode and Shrink
// 0x8003 naming the method.
TEST(Win32Dlls, ZipMembersAsOnLinux) {
  Library library("unzip32.dll");
  CommandEntry entry = library.entry("UnZip");
  ASSERT_NE(entry, nullptr);
  for (const zip_bytes::MemberCase &c : zip_bytes::MemberCases()) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    ASSERT_TRUE(WriteFile(scratch / "x.zip", zip_bytes::CaseArchive(c)));
    const std::string line = "-x  \"" + (scratch / "x.zip") + "\" \"" + (scratch / "out") + "\"";
    char message[512] = "";
    EXPECT_EQ(entry(nullptr, line.c_str(), message, sizeof message), c.result) << message;
    EXPECT_NE(std::string(message).find(c.message), std::string::npos) << message;
    std::set<std::string> expected = {"before.txt", "after.txt"};
    if (c.result == 0) expected.insert("m.txt");
    EXPECT_EQ(Tree(scratch / "out"), expected);
    if (c.result == 0) {
      EXPECT_EQ(ReadFile(scratch / "out" + "\\m.txt"), c.member.data);
    }
  }
}

// 8 threads, 50 extractions each, through one loaded library.
TEST(Win32Dlls, EightThreadsOfFiftyExtractions) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteZip(scratch / "t.zip", {"a.txt", "sub/b.txt", "sub/c.txt"}));
  Library library("unzip32.dll");
  CommandEntry entry = library.entry("UnZip");
  ASSERT_NE(entry, nullptr);
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string out = scratch / ("t" + std::to_string(t) + "-" + std::to_string(i));
        if (UnZip(entry, scratch / "t.zip", out) != 0) ++failures[t];
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  const std::set<std::string> expected = {"a.txt", "sub/", "sub/b.txt", "sub/c.txt"};
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(Tree(scratch / ("t" + std::to_string(t) + "-" + std::to_string(i))), expected);
    }
  }
}

}  // namespace

// The options record through UnZipWithOptions, as arclib passes it: passwords (traditional
// and AES through CNG), a listing, a test, and the choices for names that exist.
namespace {

using OptionsEntry = int(__stdcall *)(HWND, const char *, char *, DWORD, ArcExtractOptions *);

struct Answers {
  explicit Answers(const char *given) : password(given) {}
  const char *password;
  int asked = 0;
  std::vector<std::string> listed;
};

int __cdecl GivePassword(void *context, char *buffer, uint32_t size) {
  auto *answers = static_cast<Answers *>(context);
  ++answers->asked;
  if (answers->password == nullptr) return 0;
  snprintf(buffer, size, "%s", answers->password);
  return 1;
}

void __cdecl Listed(void *context, const ArcMemberInfo *member) {
  static_cast<Answers *>(context)->listed.push_back(
      std::string(member->name) + " " + std::to_string(member->size) + " " + member->method);
}

int UnZipWithOptions(const std::string &archive, const std::string &destination,
                     ArcExtractOptions *options, std::string *message = nullptr) {
  Library library("unzip32.dll");
  auto entry = reinterpret_cast<OptionsEntry>(
      reinterpret_cast<void (*)()>(GetProcAddress(library.module(), "UnZipWithOptions")));
  if (entry == nullptr) return -1;
  std::string line = "-x  \"" + archive + "\" \"" + destination + "\"";
  char text[512] = "";
  int result = entry(nullptr, line.c_str(), text, sizeof text, options);
  if (message != nullptr) *message = text;
  return result;
}

ArcExtractOptions Options(Answers *answers, uint32_t mode = ARC_MODE_EXTRACT) {
  ArcExtractOptions options;
  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.version = ARC_OPTIONS_VERSION;
  options.context = answers;
  options.mode = mode;
  options.password = GivePassword;
  options.listed = Listed;
  return options;
}

const std::string kData = ARCLIB_ENCRYPTED_DATA;

}  // namespace

TEST(Win32Options, PasswordsRightAndWrong) {
  const struct {
    const char *archive;
    const char *password;
    int result;
    std::set<std::string> tree;
  } cases[] = {
      {"zip_traditional_encryption_data.zip", "12345678", 0, {"bar.txt", "foo.txt"}},
      {"zip_traditional_encryption_data.zip", "87654321", 0x8004, {}},
      {"zip_winzip_aes128.zip", "password", 0, {"README"}},
      {"zip_winzip_aes256.zip", "password", 0, {"README"}},
      {"zip_winzip_aes256.zip", nullptr, 0x8004, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + (c.password ? c.password : "(none)"));
    ScratchFolder scratch;
    Answers answers(c.password);
    ArcExtractOptions options = Options(&answers);
    std::string message;
    EXPECT_EQ(UnZipWithOptions(kData + "\\" + c.archive, scratch / "out", &options, &message),
              c.result)
        << message;
    EXPECT_EQ(answers.asked, 1);
    EXPECT_EQ(Tree(scratch / "out"), c.tree);
  }
}

TEST(Win32Options, ListAndTestWriteNothing) {
  ScratchFolder scratch;
  Answers answers("12345678");
  ArcExtractOptions list = Options(&answers, ARC_MODE_LIST);
  EXPECT_EQ(UnZipWithOptions(kData + "\\zip_traditional_encryption_data.zip", scratch / "l", &list),
            0);
  EXPECT_EQ(answers.listed,
            (std::vector<std::string>{"bar.txt 495 deflation", "foo.txt 495 deflation"}));
  EXPECT_EQ(answers.asked, 0);
  answers.password = "password";
  ArcExtractOptions test = Options(&answers, ARC_MODE_TEST);
  EXPECT_EQ(UnZipWithOptions(kData + "\\zip_winzip_aes128.zip", scratch / "t", &test), 0);
  EXPECT_EQ(GetFileAttributesA((scratch / "l").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA((scratch / "t").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Win32Options, ExistingNamesAsChosen) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteZip(scratch / "a.zip", {"f.txt", "d"}));
  const struct {
    uint32_t existing;
    int result;
    std::set<std::string> tree;
    const char *f;
  } cases[] = {
      {ARC_EXISTING_REFUSE, 0x8006, {"f.txt", "d/"}, "old"},
      {ARC_EXISTING_SKIP, 0, {"f.txt", "d/"}, "old"},
      {ARC_EXISTING_RENAME, 0, {"f.txt", "f (2).txt", "d/", "d (2)"}, "old"},
      {ARC_EXISTING_OVERWRITE, 0x8006, {"f.txt", "d/"}, "f.txt"},
  };
  int number = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.existing);
    const std::string out = scratch / ("out" + std::to_string(++number));
    ASSERT_TRUE(MakeFolder(out) && MakeFolder(out + "\\d"));
    ASSERT_TRUE(WriteFile(out + "\\f.txt", "old"));
    Answers answers(nullptr);
    ArcExtractOptions options = Options(&answers);
    options.existing = c.existing;
    EXPECT_EQ(UnZipWithOptions(scratch / "a.zip", out, &options), c.result);
    EXPECT_EQ(Tree(out), c.tree);
    EXPECT_EQ(ReadFile(out + "\\f.txt"), c.f);
    EXPECT_EQ(options.skipped, c.existing == ARC_EXISTING_SKIP ? 2u : 0u);
  }
}
