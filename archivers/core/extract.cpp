#include "core/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/command_line.h"

namespace archivers {
namespace {

constexpr size_t kReadBlockSize = 64 * 1024;
// What libarchive sets for "not this format" (its ARCHIVE_ERRNO_FILE_FORMAT, kept private).
#ifdef EFTYPE
constexpr int kFileFormatErrno = EFTYPE;
#else
constexpr int kFileFormatErrno = EILSEQ;
#endif
// A reader that keeps failing on headers without moving on is given up.
constexpr int kMaxHeaderFailures = 64;

// libarchive converts names to the charset of the calling thread's locale. The caller's
// process locale is left alone: a UTF-8 locale is set for this thread only, for this call.
class ThreadUtf8Locale {
 public:
  ThreadUtf8Locale() {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      locale_ = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
      if (locale_ != static_cast<locale_t>(0)) break;
    }
    if (locale_ != static_cast<locale_t>(0)) previous_ = uselocale(locale_);
  }
  ~ThreadUtf8Locale() {
    if (locale_ == static_cast<locale_t>(0)) return;
    uselocale(previous_);
    freelocale(locale_);
  }
  ThreadUtf8Locale(const ThreadUtf8Locale&) = delete;
  ThreadUtf8Locale& operator=(const ThreadUtf8Locale&) = delete;

 private:
  locale_t locale_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

struct ReaderDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

void WriteMessage(char* out, uint32_t size, const char* text) {
  if (out == nullptr || size == 0) return;
  snprintf(out, size, "%s", text);
}

std::string ErrorText(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// libarchive reports no kind of failure beyond errno, so an unsupported method or an
// encrypted member is told by its message; anything else is damage.
int ClassifyByMessage(struct archive* a, int otherwise) {
  const char* text = archive_error_string(a);
  if (text != nullptr) {
    if (strstr(text, "ncrypt") || strstr(text, "assphrase")) return kEncrypted;
    if (strstr(text, "nsupported")) return kUnsupported;
  }
  return otherwise;
}

// Only for an opened reader: archive_read_has_encrypted_entries() needs a chosen format.
int ClassifyReadError(struct archive* a, struct archive_entry* entry) {
  if (entry != nullptr && archive_entry_is_encrypted(entry)) return kEncrypted;
  int code = ClassifyByMessage(a, kCannotRead);
  if (code == kCannotRead && archive_read_has_encrypted_entries(a) > 0) return kEncrypted;
  return code;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The volumes of the set that `path` starts, in order, as far as they are there. A later
// volume given alone is read alone.
std::vector<std::string> VolumeSet(const char* path) {
  constexpr size_t kMaxVolumes = 10000;
  std::vector<std::string> volumes = {path};
  if (!IsFirstRarVolume(path)) return volumes;
  for (std::string next = NextRarVolume(path);
       !next.empty() && volumes.size() < kMaxVolumes && IsRegularFile(next);
       next = NextRarVolume(next)) {
    volumes.push_back(next);
  }
  return volumes;
}

int OpenReader(const Format& format, const char* path, bool bare, Reader* reader) {
  Reader a(archive_read_new());
  if (!a) throw std::bad_alloc();
  if (bare) {
    archive_read_support_format_raw(a.get());
    archive_read_support_filter_gzip(a.get());
  } else if (format.setup(a.get()) < ARCHIVE_WARN) {
    return kInternal;
  }
  std::vector<std::string> volumes =
      format.volume_sets && !bare ? VolumeSet(path) : std::vector<std::string>{};
  std::vector<const char*> names;
  for (const std::string& volume : volumes) names.push_back(volume.c_str());
  names.push_back(nullptr);
  const int opened = volumes.size() > 1
                         ? archive_read_open_filenames(a.get(), names.data(), kReadBlockSize)
                         : archive_read_open_filename(a.get(), path, kReadBlockSize);
  if (opened != ARCHIVE_OK) {
    return ClassifyByMessage(
        a.get(), archive_errno(a.get()) == kFileFormatErrno ? kUnsupported : kCannotRead);
  }
  // The raw reader takes any bytes at all: only a real gzip stream counts as a bare one.
  if (bare && (archive_filter_count(a.get()) < 2 ||
               archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)) {
    return kUnsupported;
  }
  *reader = std::move(a);
  return kOk;
}

// Creates the destination and its missing parents (the caller's own path, so links in it
// are followed) and opens it.
int OpenDestination(const std::string& path, Fd* fd) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0777);
  }
  mkdir(path.c_str(), 0777);
  fd->reset(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return fd->get() >= 0 ? kOk : kWriteFailed;
}

struct FileId {
  dev_t dev;
  ino_t ino;
};

struct DirTime {
  std::vector<std::string> parts;
  struct timespec times[2];
};

class Extraction {
 public:
  Extraction(const Format& format, const char* archive_path, int destination)
      : format_(format), archive_path_(archive_path), destination_(destination) {}
  ~Extraction() {
    if (cp932_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cp932_);
  }
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  void Run(struct archive* a, bool bare);
  int result() const { return result_; }
  const std::string& message() const { return message_; }

 private:
  // The first failure is reported, except that damage to the archive outranks what went
  // before it: it is usually the cause.
  void Fail(int code, const std::string& why, const std::string& name) {
    if (result_ != kOk && !(code == kCannotRead && result_ == kSkipped)) return;
    result_ = code;
    message_ = name.empty() ? why : why + ": " + name;
  }
  void FailErrno(int code, const char* what, const std::string& name) {
    Fail(code, std::string(what) + " (" + strerror(errno) + ")", name);
  }

  bool MemberName(const char* raw, std::string* name);
  bool SplitName(const std::string& name, bool directory, std::vector<std::string>* parts);
  Fd WalkTo(const std::vector<std::string>& parts, size_t count, bool create,
            const std::string& name);
  int ParentOf(const std::vector<std::string>& parts, const std::string& name);
  bool ReplaceOwnFile(int parent, const std::vector<std::string>& parts);

  void ExtractEntry(struct archive* a, struct archive_entry* entry, bool bare);
  void WriteFile(struct archive* a, struct archive_entry* entry,
                 const std::vector<std::string>& parts, const std::string& name);
  void MakeDirectory(struct archive_entry* entry, const std::vector<std::string>& parts,
                     const std::string& name);
  void MakeSymlink(struct archive_entry* entry, const std::vector<std::string>& parts,
                   const std::string& name);
  void MakeHardLink(struct archive_entry* entry, const std::vector<std::string>& parts,
                    const std::string& name);
  void FixDirectoryTimes();

  const Format& format_;
  const char* archive_path_;
  int destination_;
  int result_ = kOk;
  std::string message_;
  bool stop_ = false;
  iconv_t cp932_ = reinterpret_cast<iconv_t>(-1);
  // The folder of the previous member, kept open: most members share it.
  std::string cached_parent_;
  Fd cached_parent_fd_;
  // What this call created. Only these may be replaced by a later member of the same name
  // (an archive's later copy supersedes its earlier one) or be the target of a hard link.
  std::unordered_map<std::string, FileId> files_;
  std::unordered_set<std::string> directories_;
  std::vector<DirTime> directory_times_;
};

bool Extraction::MemberName(const char* raw, std::string* name) {
  if (raw == nullptr) return false;
  *name = raw;
  if (!format_.cp932_fallback || IsValidUtf8(*name)) return true;
  if (cp932_ == reinterpret_cast<iconv_t>(-1)) {
    cp932_ = iconv_open("UTF-8", "CP932");
    if (cp932_ == reinterpret_cast<iconv_t>(-1)) return true;
  }
  iconv(cp932_, nullptr, nullptr, nullptr, nullptr);
  std::string sjis = RestoreShiftJisBackslashes(*name);
  std::string converted(sjis.size() * 3 + 4, '\0');
  char* in = sjis.data();
  size_t in_left = sjis.size();
  char* out = converted.data();
  size_t out_left = converted.size();
  if (iconv(cp932_, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1) && in_left == 0) {
    converted.resize(converted.size() - out_left);
    *name = std::move(converted);
  }
  return true;
}

bool Extraction::SplitName(const std::string& name, bool directory,
                           std::vector<std::string>* parts) {
  switch (SplitMemberName(name, format_.names, parts)) {
    case NameStatus::kOk:
      return true;
    case NameStatus::kDotDot:
      Fail(kSkipped, "refused a name that climbs out of the destination", name);
      return false;
    case NameStatus::kEmpty:
      // "./" or "/" is the destination itself, which exists by now.
      if (!directory) Fail(kSkipped, "refused a member without a name", name);
      return false;
  }
  return false;
}

// Opens the folder named by the first `count` parts, never following a link: every step is
// opened with O_NOFOLLOW and must be a real folder.
Fd Extraction::WalkTo(const std::vector<std::string>& parts, size_t count, bool create,
                      const std::string& name) {
  Fd current(openat(destination_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) {
    FailErrno(kWriteFailed, "cannot open the destination", name);
    return current;
  }
  for (size_t i = 0; i < count; ++i) {
    const char* part = parts[i].c_str();
    int next = openat(current.get(), part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (mkdirat(current.get(), part, 0777) == 0) {
        directories_.insert(JoinPath(parts, i + 1));
      } else if (errno != EEXIST) {
        FailErrno(kWriteFailed, "cannot create a folder", name);
        return Fd();
      }
      next = openat(current.get(), part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    struct stat st;
    if (next >= 0 && (fstat(next, &st) != 0 || !S_ISDIR(st.st_mode))) {
      close(next);
      next = -1;
      errno = ENOTDIR;
    }
    if (next < 0) {
      if (errno == ENOTDIR || errno == ELOOP) {
        Fail(kSkipped, "refused: a folder on its way is a file or a link", name);
      } else {
        FailErrno(kWriteFailed, "cannot open a folder", name);
      }
      return Fd();
    }
    current.reset(next);
  }
  return current;
}

int Extraction::ParentOf(const std::vector<std::string>& parts, const std::string& name) {
  std::string key = JoinPath(parts, parts.size() - 1);
  if (cached_parent_fd_.get() >= 0 && key == cached_parent_) return cached_parent_fd_.get();
  cached_parent_fd_ = WalkTo(parts, parts.size() - 1, true, name);
  cached_parent_ = std::move(key);
  return cached_parent_fd_.get();
}

bool Extraction::ReplaceOwnFile(int parent, const std::vector<std::string>& parts) {
  auto it = files_.find(JoinPath(parts, parts.size()));
  struct stat st;
  if (it == files_.end() || fstatat(parent, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || st.st_dev != it->second.dev || st.st_ino != it->second.ino) {
    return false;
  }
  files_.erase(it);
  return unlinkat(parent, parts.back().c_str(), 0) == 0;
}

void EntryTimes(struct archive_entry* entry, struct timespec times[2]) {
  times[1].tv_sec = archive_entry_mtime(entry);
  times[1].tv_nsec = archive_entry_mtime_nsec(entry);
  if (archive_entry_atime_is_set(entry)) {
    times[0].tv_sec = archive_entry_atime(entry);
    times[0].tv_nsec = archive_entry_atime_nsec(entry);
  } else {
    times[0] = times[1];
  }
}

bool WriteAll(int fd, const char* data, size_t size, int64_t offset) {
  while (size > 0) {
    ssize_t done = pwrite(fd, data, size, offset);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    size -= static_cast<size_t>(done);
    offset += done;
  }
  return true;
}

void Extraction::WriteFile(struct archive* a, struct archive_entry* entry,
                           const std::vector<std::string>& parts, const std::string& name) {
  int parent = ParentOf(parts, name);
  if (parent < 0) return;
  const char* leaf = parts.back().c_str();
  // Only the permission bits: never setuid, setgid or sticky. The umask applies.
  mode_t mode = archive_entry_perm(entry) & 0777;
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  Fd fd(openat(parent, leaf, flags, mode));
  if (fd.get() < 0 && errno == EEXIST && ReplaceOwnFile(parent, parts)) {
    fd.reset(openat(parent, leaf, flags, mode));
  }
  if (fd.get() < 0) {
    if (errno == EEXIST) {
      Fail(kSkipped, "not overwritten: the name exists already", name);
    } else {
      FailErrno(kWriteFailed, "cannot create", name);
    }
    return;
  }
  struct stat st;
  if (fstat(fd.get(), &st) == 0)
    files_[JoinPath(parts, parts.size())] = FileId{st.st_dev, st.st_ino};

  // Like libarchive's own writer: data past a declared size is dropped, and a file whose last
  // blocks are holes is extended to that size.
  const int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
  int64_t end = 0;
  for (;;) {
    const void* block;
    size_t length;
    la_int64_t offset;
    int status = archive_read_data_block(a, &block, &length, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      Fail(ClassifyReadError(a, entry), ErrorText(a), name);
      if (status == ARCHIVE_FATAL) stop_ = true;
      return;
    }
    if (size >= 0) {
      if (offset >= size) continue;
      length = std::min<int64_t>(length, size - offset);
    }
    if (!WriteAll(fd.get(), static_cast<const char*>(block), length, offset)) {
      FailErrno(kWriteFailed, "cannot write", name);
      return;
    }
    end = std::max<int64_t>(end, offset + static_cast<int64_t>(length));
  }
  if (size > end) {
    // Only tar has holes at the end of a file; elsewhere missing data (a RAR volume that is
    // not there) is an error, not a file of zeros.
    if (!format_.sparse_files) {
      Fail(kCannotRead, "member data incomplete", name);
      return;
    }
    if (ftruncate(fd.get(), size) != 0) {
      FailErrno(kWriteFailed, "cannot write", name);
      return;
    }
  }
  if (archive_entry_mtime_is_set(entry)) {
    struct timespec times[2];
    EntryTimes(entry, times);
    futimens(fd.get(), times);
  }
  if (close(fd.release()) != 0) FailErrno(kWriteFailed, "cannot write", name);
}

void Extraction::MakeDirectory(struct archive_entry* entry, const std::vector<std::string>& parts,
                               const std::string& name) {
  int parent = ParentOf(parts, name);
  if (parent < 0) return;
  const char* leaf = parts.back().c_str();
  std::string key = JoinPath(parts, parts.size());
  // The owner keeps full access so that the folder's members can still be written.
  mode_t mode = (archive_entry_perm(entry) & 0777) | 0700;
  if (mkdirat(parent, leaf, mode) == 0) {
    directories_.insert(key);
  } else if (errno == EEXIST) {
    struct stat st;
    if (fstatat(parent, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
      Fail(kSkipped, "refused: the name exists already and is no folder", name);
      return;
    }
  } else {
    FailErrno(kWriteFailed, "cannot create a folder", name);
    return;
  }
  // Times of folders are set last, after their members stop changing them; folders that
  // were there before this call keep theirs.
  if (archive_entry_mtime_is_set(entry) && directories_.count(key)) {
    DirTime fix{parts, {}};
    EntryTimes(entry, fix.times);
    directory_times_.push_back(std::move(fix));
  }
}

void Extraction::MakeSymlink(struct archive_entry* entry, const std::vector<std::string>& parts,
                             const std::string& name) {
  std::string target;
  if (!MemberName(archive_entry_symlink(entry), &target) || target.empty()) {
    Fail(kCannotRead, "a link without a target", name);
    return;
  }
  if (!SymlinkTargetStaysInside(target, parts.size() - 1)) {
    Fail(kSkipped, "refused a link that leads out of the destination", name + " -> " + target);
    return;
  }
  int parent = ParentOf(parts, name);
  if (parent < 0) return;
  const char* leaf = parts.back().c_str();
  if (symlinkat(target.c_str(), parent, leaf) != 0 &&
      !(errno == EEXIST && ReplaceOwnFile(parent, parts) &&
        symlinkat(target.c_str(), parent, leaf) == 0)) {
    if (errno == EEXIST) {
      Fail(kSkipped, "not overwritten: the name exists already", name);
    } else {
      FailErrno(kWriteFailed, "cannot create a link", name);
    }
    return;
  }
  if (archive_entry_mtime_is_set(entry)) {
    struct timespec times[2];
    EntryTimes(entry, times);
    utimensat(parent, leaf, times, AT_SYMLINK_NOFOLLOW);
  }
}

void Extraction::MakeHardLink(struct archive_entry* entry, const std::vector<std::string>& parts,
                              const std::string& name) {
  std::string target;
  std::vector<std::string> target_parts;
  MemberName(archive_entry_hardlink(entry), &target);
  // A hard link may only join a file this very call wrote: never one outside, one that was
  // there before, or anything else.
  auto it = files_.end();
  if (SplitMemberName(target, format_.names, &target_parts) == NameStatus::kOk) {
    it = files_.find(JoinPath(target_parts, target_parts.size()));
  }
  if (it == files_.end()) {
    Fail(kSkipped, "refused a hard link to a file not extracted here", name + " => " + target);
    return;
  }
  // A link to itself names a file that is there already.
  if (target_parts == parts) return;
  const FileId id = it->second;
  Fd target_parent = WalkTo(target_parts, target_parts.size() - 1, false, name);
  if (target_parent.get() < 0) return;
  const char* target_leaf = target_parts.back().c_str();
  struct stat st;
  if (fstatat(target_parent.get(), target_leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      st.st_dev != id.dev || st.st_ino != id.ino) {
    Fail(kSkipped, "refused a hard link to a file not extracted here", name + " => " + target);
    return;
  }
  int parent = ParentOf(parts, name);
  if (parent < 0) return;
  const char* leaf = parts.back().c_str();
  if (linkat(target_parent.get(), target_leaf, parent, leaf, 0) != 0 &&
      !(errno == EEXIST && ReplaceOwnFile(parent, parts) &&
        linkat(target_parent.get(), target_leaf, parent, leaf, 0) == 0)) {
    if (errno == EEXIST) {
      Fail(kSkipped, "not overwritten: the name exists already", name);
    } else {
      FailErrno(kWriteFailed, "cannot create a hard link", name);
    }
    return;
  }
  files_[JoinPath(parts, parts.size())] = id;
}

void Extraction::ExtractEntry(struct archive* a, struct archive_entry* entry, bool bare) {
  std::string name;
  std::vector<std::string> parts;
  if (bare) {
    // A bare stream carries no usable name: it is named after the archive.
    name = StemOfArchive(archive_path_);
    if (name == "." || name == "..") {
      Fail(kSkipped, "no usable name for the unpacked stream", name);
      return;
    }
    parts.push_back(name);
  } else {
    if (!MemberName(archive_entry_pathname(entry), &name) &&
        !MemberName(archive_entry_pathname_utf8(entry), &name)) {
      Fail(kCannotRead, "a member name cannot be read", "");
      return;
    }
    if (!SplitName(name, archive_entry_filetype(entry) == AE_IFDIR, &parts)) return;
  }

  const mode_t type = archive_entry_filetype(entry);
  if (type != AE_IFDIR && archive_entry_is_data_encrypted(entry)) {
    Fail(kEncrypted, "encrypted member not extracted", name);
    return;
  }
  if (archive_entry_hardlink(entry) != nullptr) {
    MakeHardLink(entry, parts, name);
    return;
  }
  switch (type) {
    case AE_IFDIR:
      MakeDirectory(entry, parts, name);
      break;
    case AE_IFLNK:
      MakeSymlink(entry, parts, name);
      break;
    case AE_IFREG:
    case 0:  // no type given: a plain file, as libarchive's own writer takes it
      WriteFile(a, entry, parts, name);
      break;
    default:
      Fail(kSkipped, "refused a device, FIFO or socket", name);
      break;
  }
}

void Extraction::Run(struct archive* a, bool bare) {
  int failures = 0;
  while (!stop_) {
    struct archive_entry* entry;
    int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      Fail(ClassifyReadError(a, nullptr), ErrorText(a), "");
      if (status == ARCHIVE_FATAL || ++failures >= kMaxHeaderFailures) break;
      continue;
    }
    // ARCHIVE_WARN: the entry is usable (e.g. a name kept unconverted); extract it.
    ExtractEntry(a, entry, bare);
  }
  cached_parent_fd_.reset();
  FixDirectoryTimes();
}

void Extraction::FixDirectoryTimes() {
  std::stable_sort(
      directory_times_.begin(), directory_times_.end(),
      [](const DirTime& x, const DirTime& y) { return x.parts.size() > y.parts.size(); });
  for (const DirTime& fix : directory_times_) {
    Fd parent = WalkTo(fix.parts, fix.parts.size() - 1, false, "");
    if (parent.get() >= 0) {
      utimensat(parent.get(), fix.parts.back().c_str(), fix.times, AT_SYMLINK_NOFOLLOW);
    }
  }
}

}  // namespace

int ExtractArchive(const Format& format, const char* archive, const char* destination,
                   char* message, uint32_t message_size) {
  // First, so that it is restored last, after the reader and its converters are gone.
  ThreadUtf8Locale locale;
  Reader reader;
  bool bare = false;
  int status = OpenReader(format, archive, false, &reader);
  if (status == kUnsupported && format.bare_gzip &&
      OpenReader(format, archive, true, &reader) == kOk) {
    bare = true;
    status = kOk;
  }
  if (status != kOk) {
    WriteMessage(message, message_size, "cannot open the archive");
    return status;
  }
  Fd dest;
  if (OpenDestination(destination, &dest) != kOk) {
    WriteMessage(message, message_size, "cannot create the destination");
    return kWriteFailed;
  }
  Extraction extraction(format, archive, dest.get());
  extraction.Run(reader.get(), bare);
  WriteMessage(message, message_size, extraction.message().c_str());
  return extraction.result();
}

int ProbeArchive(const Format& format, const char* archive) {
  ThreadUtf8Locale locale;
  Reader reader;
  int status = OpenReader(format, archive, false, &reader);
  if (status != kOk) return status;
  struct archive_entry* entry;
  status = archive_read_next_header(reader.get(), &entry);
  if (status == ARCHIVE_OK || status == ARCHIVE_WARN || status == ARCHIVE_EOF) return kOk;
  return ClassifyReadError(reader.get(), nullptr);
}

int RunCommandLine(const Format& format, const char* line,
                   std::initializer_list<std::string_view> shape, char* message,
                   uint32_t message_size) {
  try {
    ExtractPaths paths;
    if (!ParseCommandLine(line, shape, &paths)) {
      WriteMessage(message, message_size, "bad command line");
      return kBadCommandLine;
    }
    return ExtractArchive(format, paths.archive.c_str(), paths.destination.c_str(), message,
                          message_size);
  } catch (...) {
    WriteMessage(message, message_size, "internal error");
    return kInternal;
  }
}

}  // namespace archivers
