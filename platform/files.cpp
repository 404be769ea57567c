#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text.h"

namespace platform {
namespace {

// The process's umask, read without changing it.
mode_t CurrentUmask() {
  static const mode_t mask = [] {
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
  }();
  return mask;
}

}  // namespace

std::string FsPath(std::string_view ansiPath) { return GbkToUtf8(ansiPath); }

std::optional<File> File::Open(std::string_view ansiPath, Mode mode) {
  if (ansiPath.empty()) return std::nullopt;
  int flags = (mode == Mode::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(FsPath(ansiPath).c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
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

FileError ReadWholeFile(std::string_view ansiPath, std::vector<uint8_t>& out, uint64_t maxSize) {
  auto file = File::Open(ansiPath);
  if (!file) return FileError::Open;
  auto size = file->Size();
  if (!size) return FileError::Read;
  if (*size > maxSize || *size > out.max_size()) return FileError::TooLarge;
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

AtomicFileWriter::AtomicFileWriter(std::string_view ansiPath, unsigned mode)
    : AtomicFileWriter(NativePath{FsPath(ansiPath)}, mode) {}

AtomicFileWriter::AtomicFileWriter(const NativePath& target, unsigned mode) : target_(target.path) {
  if (target_.empty()) return;
  std::string pattern = target_ + ".tmp-XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return;
  temp_ = pattern;
  ::fchmod(fd_, static_cast<mode_t>(mode) & ~CurrentUmask());
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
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
  bool good = ::fsync(fd_) == 0;
  good = ::close(fd_) == 0 && good;
  fd_ = -1;
  if (!good || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    failed_ = true;
    return false;
  }
  temp_.clear();
  return true;
}

bool WriteWholeFile(std::string_view ansiPath, const void* data, size_t size, unsigned mode) {
  return WriteWholeFile(NativePath{FsPath(ansiPath)}, data, size, mode);
}

bool WriteWholeFile(const NativePath& target, const void* data, size_t size, unsigned mode) {
  AtomicFileWriter writer(target, mode);
  return writer.Write(data, size) && writer.Commit();
}

bool FileExists(std::string_view ansiPath) {
  struct stat st;
  return !ansiPath.empty() && ::stat(FsPath(ansiPath).c_str(), &st) == 0;
}

bool IsDirectory(std::string_view ansiPath) {
  struct stat st;
  return !ansiPath.empty() && ::stat(FsPath(ansiPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
  if (::lstat(FsPath(ansiPath).c_str(), &st) == 0) return true;
  size_t slash = ansiPath.find_last_of('/');
  std::string folder = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(ansiPath.substr(0, slash));
  std::string_view pattern = slash == std::string_view::npos ? ansiPath : ansiPath.substr(slash + 1);
  DIR* dir = ::opendir(FsPath(folder).c_str());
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
  return !ansiPath.empty() && ::stat(FsPath(ansiPath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(std::string_view ansiPathA, std::string_view ansiPathB) {
  struct stat a, b;
  return !ansiPathA.empty() && !ansiPathB.empty() && ::stat(FsPath(ansiPathA).c_str(), &a) == 0 &&
         ::stat(FsPath(ansiPathB).c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<uint64_t> FileSize(std::string_view ansiPath) {
  struct stat st;
  if (ansiPath.empty() || ::stat(FsPath(ansiPath).c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool RemoveFile(std::string_view ansiPath) {
  return !ansiPath.empty() && ::unlink(FsPath(ansiPath).c_str()) == 0;
}

bool RenameFile(std::string_view fromAnsi, std::string_view toAnsi) {
  return !fromAnsi.empty() && !toAnsi.empty() &&
         ::rename(FsPath(fromAnsi).c_str(), FsPath(toAnsi).c_str()) == 0;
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

bool MakeFolders(std::string_view ansiPath) { return !ansiPath.empty() && MakeFsFolders(FsPath(ansiPath)); }

}  // namespace platform
