#pragma once
// The file rules of the "Ex" exports:
// - inputs are regular files (platform::File), opened for reading only; a file is held whole only
//   where the format needs it, and one that cannot be held is refused before it is read; data
//   that is only hashed, or copied into a message, is read piece by piece;
// - outputs are written beside their target and put in place only on success, never over
//   something that is not a regular file;
// - a caller's string that an export appends to gets its old length back on failure.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/msgcrypto/digest.h"

namespace sablin {

// The most of one input file that an export holds at once: what the system's signed 32-bit file
// positions reach.
inline constexpr uint64_t kMaxHeldFile = 0x7FFFFFFF;
// A signature read from a file beside its data (a detached or raw signature) is small; a larger
// file is no such signature and is not read.
inline constexpr uint64_t kMaxSignatureFile = 16 << 20;

// What an input file is read as: the content of an export (up to kMaxHeldFile), or a signature
// text beside its data (up to kMaxSignatureFile). Memory that cannot be had for its content is
// "文件内容为空" (-10101040) for content, but "内存分配错误" (-10101002) for a signature text, as
// the system has always reported them.
enum class InputKind { Content, SignatureText };

// Reads a whole input file: 0; -10101025 when it is missing, not a regular file or unreadable;
// -10101040 when it is larger than its kind allows, or than twice its size (room for what is
// made of it) could be had from the system: refused before anything is read; the code of `kind`
// when its memory cannot be had after all.
[[nodiscard]] int32_t ReadInputFile(std::string_view path, std::vector<uint8_t>& bytes,
                                    InputKind kind = InputKind::Content);

// Reads a whole input file of Base64 text as the bytes it encodes (strictly, as base64::Decode),
// decoding as it reads so that the text is never held: the codes of ReadInputFile for Content,
// and `badText` when the text does not decode.
[[nodiscard]] int32_t ReadBase64InputFile(std::string_view path, std::vector<uint8_t>& bytes, int32_t badText);

// -10101040 when a result of `size` bytes could not be had from the system, else 0.
[[nodiscard]] int32_t RoomFor(uint64_t size);

// An export's output file. Nothing reaches the target before Commit; without it the temporary
// file is removed and an existing target stays as it was. A new file gets the process's umask, a
// replaced one keeps its mode (platform::AtomicFileWriter).
class ExportOutput {
 public:
  // 0; -10101025 when `path` is empty, does not convert, is a folder or anything but a regular
  // file, or no file can be made beside it; -10101001 when it names the same file as `inputPath`.
  [[nodiscard]] int32_t Open(std::string_view path, std::string_view inputPath = {});
  // 0 or -10101025.
  [[nodiscard]] int32_t Write(const void* data, size_t size);
  [[nodiscard]] int32_t Write(std::string_view text) { return Write(text.data(), text.size()); }
  [[nodiscard]] int32_t Commit();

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

// Where an export's text result goes: the output file, or the caller's string when there is no
// output path. Either is whole on Commit, or as it was.
class ExportSink {
 public:
  explicit ExportSink(std::string& out) : guard_(out), out_(out) {}
  // 0 or the code of ExportOutput::Open.
  [[nodiscard]] int32_t Open(std::string_view outputPath, std::string_view inputPath);
  [[nodiscard]] int32_t Append(std::string_view text);
  bool toFile() const { return toFile_; }
  [[nodiscard]] int32_t Commit();

 private:
  AppendGuard guard_;
  std::string& out_;
  ExportOutput file_;
  bool toFile_ = false;
};

// Writes `text` to a whole output file (an "Ex" signer's result): 0 or the code of ExportOutput.
[[nodiscard]] int32_t WriteOutputFile(std::string_view path, std::string_view inputPath, std::string_view text);

// An input file that an export reads twice without holding it: once to sign it, then again to
// copy it into its message. The second reading must find the very bytes of the first, so that a
// message never carries other bytes than those signed.
class TwiceReadInput {
 public:
  // 0 or -10101025.
  [[nodiscard]] int32_t Open(std::string_view path);
  // The length of the Base64 text of a message that carries the file as it is now, to judge
  // whether a text result can be held (RoomFor).
  uint64_t TextSize() const;
  // The first reading, piece by piece; false on a read error.
  bool ReadFirst(const std::function<void(std::span<const uint8_t>)>& piece);
  // How many bytes the first reading found.
  uint64_t size() const { return size_; }
  // The second reading, each piece to `piece` (which returns 0 or a code that stops it): 0, the
  // code of `piece`, or -10101025 when the file cannot be read or has changed since.
  [[nodiscard]] int32_t ReadAgain(const std::function<int32_t(std::span<const uint8_t>)>& piece);

 private:
  std::optional<platform::File> file_;
  uint64_t size_ = 0;
  std::vector<uint8_t> fingerprint_;
};

// The rest of an open file, piece by piece, for the message layer.
platform::msgcrypto::ContentFeed FileContent(platform::File& file);

// The attached message made of a detached one (platform::msgcrypto::der::SignedDataAround) with
// the input's bytes, read again, in its place: its Base64 text to `outputPath`, or appended to
// `out` when that is empty. 0, -10101019 (a message not of that shape), or the codes of
// ExportSink and TwiceReadInput::ReadAgain.
[[nodiscard]] int32_t WriteAttachedMessage(std::span<const uint8_t> detached, TwiceReadInput& input,
                                           std::string_view inputPath, std::string_view outputPath, std::string& out);

}  // namespace sablin
