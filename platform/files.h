#pragma once
// Files by their ANSI (CP936) path. Every open, stat, rename and delete of the system goes
// through here, so the path is converted to the file system's UTF-8 in one place, exactly: a path
// that does not convert names no file at all, rather than another one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The file-system form (UTF-8) of an ANSI path; nothing when the path holds bytes that are no
// CP936 text.
std::optional<std::string> FsPath(std::string_view ansiPath);

// A path already in the file system's form, for code that does not speak the system's ANSI texts
// (the software key's own folder).
struct NativePath {
  std::string path;
};

enum class [[nodiscard]] FileError{
    None,
    Open,  // missing, a folder, or not allowed
    Read,     Write,
    TooLarge,  // larger than the caller's limit, or than memory can hold at all
    NoMemory,  // the memory for its content could not be had
};

// A regular file opened by ANSI path; closed when destroyed. Sizes and offsets are 64-bit.
// Anything else (a folder, a FIFO, a device, a file of /proc or /sys) is refused without waiting:
// a FIFO without a writer would hold the caller in open, and a device or /proc file reads as
// endless content, or as none.
class File {
 public:
  enum class Mode { Read, ReadWrite };
  static std::optional<File> Open(std::string_view ansiPath, Mode mode = Mode::Read);
  static std::optional<File> Open(const NativePath& path, Mode mode = Mode::Read);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  std::optional<uint64_t> Size() const;
  bool Seek(uint64_t offset);
  // Reads up to `size` bytes; returns how many were read, or nothing on an error.
  std::optional<size_t> Read(void* buffer, size_t size);
  // Reads exactly `size` bytes or fails.
  bool ReadExact(void* buffer, size_t size);
  // Reads the rest of the file piece by piece, each piece to `piece`, until the end or until
  // `piece` returns false; false on a read error.
  bool ReadPieces(const std::function<bool(std::span<const uint8_t>)>& piece);

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Reads a whole file. Files larger than `maxSize`, or than the memory the system can still give,
// fail with TooLarge before anything is read. `out` changes only on success.
FileError ReadWholeFile(std::string_view ansiPath, std::vector<uint8_t>& out, uint64_t maxSize = UINT64_MAX);
FileError ReadWholeFile(const NativePath& path, std::vector<uint8_t>& out, uint64_t maxSize = UINT64_MAX);

// Writes a file through a temporary file beside it that is renamed over the target on Commit.
// Destroyed without Commit, it removes the temporary file and leaves the target as it was.
// - A target that exists and is no regular file (a folder, a FIFO, a device) is refused.
// - The temporary file is readable by the user alone until it is renamed. A new file then gets
//   `mode` less the process's umask; a file replaced keeps its mode, except that a private `mode`
//   (no access for group and others) keeps it private.
// - The temporary file is hidden, named from the target's name (".ktmp-" and 16 hex digits) and
//   a random part, short enough for any target name. One left by a writer that was killed is
//   removed by the next write to the same target; one that a live writer holds is left alone.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::string_view ansiPath, unsigned mode = 0644);
  explicit AtomicFileWriter(const NativePath& target, unsigned mode = 0644);
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  bool ok() const { return fd_ >= 0 && !failed_; }
  [[nodiscard]] bool Write(const void* data, size_t size);
  [[nodiscard]] bool Write(std::string_view text) { return Write(text.data(), text.size()); }
  [[nodiscard]] bool Commit();

 private:
  std::string target_;
  std::string temp_;
  unsigned mode_;
  int fd_ = -1;
  bool failed_ = false;
};

// Writes the whole file at once, atomically.
[[nodiscard]] bool WriteWholeFile(std::string_view ansiPath, const void* data, size_t size, unsigned mode = 0644);
[[nodiscard]] bool WriteWholeFile(const NativePath& target, const void* data, size_t size, unsigned mode = 0644);

bool FileExists(std::string_view ansiPath);
bool IsDirectory(std::string_view ansiPath);
// As Windows's find-first search: true when an entry of the folder (a file, a folder or a link)
// matches the path's last component, "*" and "?" matching as wildcards and ASCII letters in either
// case. A path that ends in "/" finds nothing.
bool FindFirstEntry(std::string_view ansiPath);
// True for an existing regular file (links followed), not a folder.
bool IsRegularFile(std::string_view ansiPath);
// True when both paths name one existing file (same device and inode), whatever their spelling.
bool SameFile(std::string_view ansiPathA, std::string_view ansiPathB);
std::optional<uint64_t> FileSize(std::string_view ansiPath);
[[nodiscard]] bool RemoveFile(std::string_view ansiPath);
// True when nothing is left at the path: the file removed, or none there.
[[nodiscard]] bool RemoveFileIfPresent(std::string_view ansiPath);

// Makes each missing folder of the path, readable by the user alone. True when it is a folder.
[[nodiscard]] bool MakeFolders(std::string_view ansiPath);

}  // namespace platform
