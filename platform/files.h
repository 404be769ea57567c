#pragma once
// Files by their ANSI (CP936) path. Every open, stat, rename and delete of the system goes
// through here, so the path is converted to the file system's UTF-8 in one place.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The file-system form (UTF-8) of an ANSI path.
std::string FsPath(std::string_view ansiPath);

// A path already in the file system's form, for code that does not speak the system's ANSI texts
// (the software key's own folder).
struct NativePath {
  std::string path;
};

enum class FileError {
  None,
  Open,      // missing, a folder, or not allowed
  Read,
  Write,
  TooLarge,  // larger than the caller's limit, or than memory can hold at all
  NoMemory,  // the memory for its content could not be had
};

// A file opened by ANSI path; closed when destroyed. Sizes and offsets are 64-bit.
class File {
 public:
  enum class Mode { Read, ReadWrite };
  static std::optional<File> Open(std::string_view ansiPath, Mode mode = Mode::Read);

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

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Reads a whole file. Files larger than `maxSize` fail with TooLarge. `out` changes only on success.
FileError ReadWholeFile(std::string_view ansiPath, std::vector<uint8_t>& out,
                        uint64_t maxSize = UINT64_MAX);

// Writes a file through a temporary file beside it that is renamed over the target on Commit.
// Destroyed without Commit, it removes the temporary file and leaves the target as it was.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::string_view ansiPath, unsigned mode = 0644);
  explicit AtomicFileWriter(const NativePath& target, unsigned mode = 0644);
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  bool ok() const { return fd_ >= 0 && !failed_; }
  bool Write(const void* data, size_t size);
  bool Write(std::string_view text) { return Write(text.data(), text.size()); }
  bool Commit();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool failed_ = false;
};

// Writes the whole file at once, atomically.
bool WriteWholeFile(std::string_view ansiPath, const void* data, size_t size, unsigned mode = 0644);
bool WriteWholeFile(const NativePath& target, const void* data, size_t size, unsigned mode = 0644);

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
bool RemoveFile(std::string_view ansiPath);
bool RenameFile(std::string_view fromAnsi, std::string_view toAnsi);

// Makes each missing folder of the path, readable by the user alone. True when it is a folder.
bool MakeFolders(std::string_view ansiPath);

}  // namespace platform
