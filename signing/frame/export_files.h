#pragma once
// The file rules of the "Ex" exports: inputs are opened for reading only and read whole with
// checked counts; outputs are written beside their target and put in place only on success;
// a caller's string that an export appends to gets its old length back on failure.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace sablin {

// What an input file is read as. Its content that memory cannot hold is "文件内容为空" (-10101040)
// for the data of an export, but "内存分配错误" (-10101002) for a signature text, as the system
// has always reported them.
enum class InputKind { Content, SignatureText };

// Reads a whole input file: 0; -10101025 when it is missing, a folder or unreadable; the code of
// `kind` when it is too large for memory or its memory cannot be had.
int32_t ReadInputFile(std::string_view path, std::vector<uint8_t>& bytes, InputKind kind = InputKind::Content);

// An export's output file. Nothing reaches the target before Commit; without it the temporary
// file is removed and an existing target stays as it was.
class ExportOutput {
 public:
  // 0; -10101025 when `path` is empty or a folder or no file can be made beside it; -10101001
  // when it names the same file as `inputPath`.
  int32_t Open(std::string_view path, std::string_view inputPath = {});
  // 0 or -10101025.
  int32_t Write(const void* data, size_t size);
  int32_t Write(std::string_view text) { return Write(text.data(), text.size()); }
  int32_t Commit();

 private:
  std::unique_ptr<platform::AtomicFileWriter> writer_;
};

// Gives the caller's string its length on entry back when destroyed, unless kept.
class AppendGuard {
 public:
  explicit AppendGuard(std::string& text) : text_(text), length_(text.size()) {}
  AppendGuard(const AppendGuard&) = delete;
  AppendGuard& operator=(const AppendGuard&) = delete;
  ~AppendGuard() {
    if (!kept_) text_.resize(length_);
  }
  void Keep() { kept_ = true; }

 private:
  std::string& text_;
  size_t length_;
  bool kept_ = false;
};

// Writes `text` to a whole output file (an "Ex" signer's result): 0 or the code of ExportOutput.
int32_t WriteOutputFile(std::string_view path, std::string_view inputPath, std::string_view text);

}  // namespace sablin
