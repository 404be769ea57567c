#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/system.h"
#include "platform/text.h"

namespace platform {
namespace {

// The process's umask as it is now, read without changing it.
mode_t CurrentUmask() {
  mode_t value = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned parsed;
      if (std::sscanf(line, "Umask: %o", &parsed) == 1) {
        value = static_cast<mode_t>(parsed);
        break;
      }
    }
    std::fclose(f);
  }
  return value;
}

// A file of the kernel's own file systems (/proc, /sys and their kin) is no stored file: its size
// says nothing of what reading it gives.
bool OnKernelFileSystem(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC: return true;
    default: return false;
  }
}

}  // namespace

std::optional<std::string> FsPath(std::string_view ansiPath) {
  if (ansiPath.find('\0') != std::string_view::npos) return std::nullopt;
  return GbkToUtf8Exact(ansiPath);
}

std::optional<File> File::Open(std::string_view ansiPath, Mode mode) {
  std::optional<std::string> path = FsPath(ansiPath);
  if (ansiPath.empty() || !path) return std::nullopt;
  return Open(NativePath{*path}, mode);
}

std::optional<File> File::Open(const NativePath& target, Mode mode) {
  const std::string* path = &target.path;
  if (path->empty()) return std::nullopt;
  // Whatever is not a regular file is not even opened (opening a device can do things) ...
  struct stat before;
  if (::stat(path->c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  // ... and what is opened is checked again, without waiting, in case the name changed hands.
  int flags = (mode == Mode::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd;
  do {
    fd = ::open(path->c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev || st.st_ino != before.st_ino ||
      OnKernelFileSystem(fd) || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return File(fd);
}

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<uint64_t> File::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool File::Seek(uint64_t offset) {
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

std::optional<size_t> File::Read(void* buffer, size_t size) {
  size_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < size) {
    ssize_t n = ::read(fd_, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool File::ReadExact(void* buffer, size_t size) {
  auto n = Read(buffer, size);
  return n && *n == size;
}

bool File::ReadPieces(const std::function<bool(std::span<const uint8_t>)>& piece) {
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    std::optional<size_t> n = Read(buffer.data(), buffer.size());
    if (!n) return false;
    if (*n == 0 || !piece(std::span<const uint8_t>(buffer.data(), *n))) return true;
  }
}

namespace {

FileError ReadAll(std::optional<File> file, std::vector<uint8_t>& out, uint64_t maxSize) {
  if (!file) return FileError::Open;
  auto size = file->Size();
  if (!size) return FileError::Read;
  if (*size > maxSize || *size > out.max_size() || *size > AvailableMemory()) return FileError::TooLarge;
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(*size));
  } catch (const std::bad_alloc&) {
    return FileError::NoMemory;
  }
  if (!file->ReadExact(bytes.data(), bytes.size())) return FileError::Read;
  // A file that grew while it was read is read as it was when its size was taken.
  out = std::move(bytes);
  return FileError::None;
}

}  // namespace

FileError ReadWholeFile(std::string_view ansiPath, std::vector<uint8_t>& out, uint64_t maxSize) {
  return ReadAll(File::Open(ansiPath), out, maxSize);
}

FileError ReadWholeFile(const NativePath& path, std::vector<uint8_t>& out, uint64_t maxSize) {
  return ReadAll(File::Open(path), out, maxSize);
}

namespace {

constexpr std::string_view kTempPrefix = ".ktmp-";

// The hidden name part that every temporary file of a target shares: the prefix and a hash of
// the target's name (FNV-1a, 64 bits), so that the name stays short whatever the target's.
std::string TempStem(std::string_view name) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ULL;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(kTempPrefix) + hex + "-";
}

// Removes the temporary files of a target that no live writer holds: a writer keeps an exclusive
// lock on its temporary file until it is renamed or removed, and a killed writer's lock is gone.
void RemoveStaleTemporaries(const std::string& folder, const std::string& stem) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() <= stem.size() || name.substr(0, stem.size()) != stem) continue;
    std::string path = folder + "/" + std::string(name);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat st;
    // One left behind is tried again by the next write to the target.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      (void)::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::string_view ansiPath, unsigned mode)
    : AtomicFileWriter(NativePath{FsPath(ansiPath).value_or(std::string())}, mode) {}

AtomicFileWriter::AtomicFileWriter(const NativePath& target, unsigned mode) : target_(target.path), mode_(mode) {
  if (target_.empty()) return;
  struct stat st;
  if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;  // a folder, a FIFO, a device
  size_t slash = target_.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
  std::string stem = TempStem(slash == std::string::npos ? target_ : target_.substr(slash + 1));
  RemoveStaleTemporaries(folder, stem);
  // mkostemp makes the file readable by the user alone. It is locked at once; should a cleaner
  // have taken it between the two (it is then gone), another one is made.
  for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
    std::string pattern = folder + "/" + stem + "XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return;
    struct stat made;
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &made) == 0 && made.st_nlink > 0) {
      fd_ = fd;
      temp_ = pattern;
    } else {
      ::close(fd);
    }
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  // Removed before the lock goes with the descriptor, so that no cleaner takes it for stale; one
  // that cannot be removed is taken for stale by the next write to the target.
  if (!temp_.empty()) (void)::unlink(temp_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

bool AtomicFileWriter::Write(const void* data, size_t size) {
  if (!ok()) return false;
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool AtomicFileWriter::Commit() {
  if (!ok()) return false;
  // The mode the file will have: the replaced file's, or `mode` for a new one.
  struct stat st;
  mode_t mode = static_cast<mode_t>(mode_) & ~CurrentUmask() & 07777;
  if (::stat(target_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      failed_ = true;
      return false;
    }
    mode = st.st_mode & 07777;
    if ((mode_ & 077) == 0) mode &= ~mode_t{077};
  }
  if (::fsync(fd_) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    failed_ = true;
    return false;
  }
  temp_.clear();
  // Only now, under its own name, does the file get its mode.
  bool good = ::fchmod(fd_, mode) == 0;
  good = ::close(fd_) == 0 && good;
  fd_ = -1;
  failed_ = !good;
  return good;
}

bool WriteWholeFile(std::string_view ansiPath, const void* data, size_t size, unsigned mode) {
  return WriteWholeFile(NativePath{FsPath(ansiPath).value_or(std::string())}, data, size, mode);
}

bool WriteWholeFile(const NativePath& target, const void* data, size_t size, unsigned mode) {
  AtomicFileWriter writer(target, mode);
  return writer.Write(data, size) && writer.Commit();
}

namespace {

// stat by ANSI path; false for an empty path or one that does not convert.
bool StatPath(std::string_view ansiPath, struct stat& st) {
  std::optional<std::string> path = FsPath(ansiPath);
  return !ansiPath.empty() && path && ::stat(path->c_str(), &st) == 0;
}

}  // namespace

bool FileExists(std::string_view ansiPath) {
  struct stat st;
  return StatPath(ansiPath, st);
}

bool IsDirectory(std::string_view ansiPath) {
  struct stat st;
  return StatPath(ansiPath, st) && S_ISDIR(st.st_mode);
}

namespace {

// The characters of a CP936 text, each one or two bytes.
std::vector<std::string_view> GbkChars(std::string_view text) {
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < text.size();) {
    size_t n = (IsGbkLeadByte(text[i]) && i + 1 < text.size()) ? 2 : 1;
    chars.push_back(text.substr(i, n));
    i += n;
  }
  return chars;
}

// Wildcard match of whole names: "*" any run of characters, "?" one character.
bool WildcardMatch(std::string_view name, std::string_view pattern) {
  std::string foldedName = GbkFoldCase(name), foldedPattern = GbkFoldCase(pattern);
  auto n = GbkChars(foldedName), p = GbkChars(foldedPattern);
  size_t i = 0, j = 0, star = std::string::npos, resume = 0;
  while (i < n.size()) {
    if (j < p.size() && (p[j] == "?" || p[j] == n[i])) {
      ++i;
      ++j;
    } else if (j < p.size() && p[j] == "*") {
      star = j++;
      resume = i;
    } else if (star != std::string::npos) {
      j = star + 1;
      i = ++resume;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j] == "*") ++j;
  return j == p.size();
}

}  // namespace

bool FindFirstEntry(std::string_view ansiPath) {
  if (ansiPath.empty() || ansiPath.back() == '/') return false;
  struct stat st;
  std::optional<std::string> path = FsPath(ansiPath);
  if (!path) return false;
  if (::lstat(path->c_str(), &st) == 0) return true;
  size_t slash = ansiPath.find_last_of('/');
  std::string folder = slash == std::string_view::npos ? "."
                       : slash == 0                    ? "/"
                                                       : std::string(ansiPath.substr(0, slash));
  std::string_view pattern = slash == std::string_view::npos ? ansiPath : ansiPath.substr(slash + 1);
  std::optional<std::string> fsFolder = FsPath(folder);
  DIR* dir = fsFolder ? ::opendir(fsFolder->c_str()) : nullptr;
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (WildcardMatch(Utf8ToGbk(name), pattern)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool IsRegularFile(std::string_view ansiPath) {
  struct stat st;
  return StatPath(ansiPath, st) && S_ISREG(st.st_mode);
}

bool SameFile(std::string_view ansiPathA, std::string_view ansiPathB) {
  struct stat a, b;
  return StatPath(ansiPathA, a) && StatPath(ansiPathB, b) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<uint64_t> FileSize(std::string_view ansiPath) {
  struct stat st;
  if (!StatPath(ansiPath, st)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool RemoveFile(std::string_view ansiPath) {
  std::optional<std::string> path = FsPath(ansiPath);
  return !ansiPath.empty() && path && ::unlink(path->c_str()) == 0;
}

bool RemoveFileIfPresent(std::string_view ansiPath) {
  std::optional<std::string> path = FsPath(ansiPath);
  return !ansiPath.empty() && path && (::unlink(path->c_str()) == 0 || errno == ENOENT);
}

namespace {

bool MakeFsFolders(const std::string& fsPath) {
  struct stat st;
  if (::stat(fsPath.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = fsPath.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFsFolders(fsPath.substr(0, slash))) return false;
  return ::mkdir(fsPath.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

bool MakeFolders(std::string_view ansiPath) {
  std::optional<std::string> path = FsPath(ansiPath);
  return !ansiPath.empty() && path && MakeFsFolders(*path);
}

}  // namespace platform
