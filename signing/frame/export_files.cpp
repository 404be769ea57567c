/*
 * Implements the file handling behind the exports. Inputs are either read whole, with a cap of
 * half the available memory, or decoded from Base64 piece by piece as they are read. Outputs go
 * through an AtomicFileWriter in ExportOutput. ExportSink chooses between that file and the
 * caller's string, and its AppendGuard cuts the string back unless Commit succeeds. TwiceReadInput
 * needs Open, then ReadFirst, then ReadAgain. It compares the SHA-256 digest and the byte count of
 * both readings. WriteAttachedMessage Base64-encodes the head, the content read again and the tail
 * into one sink.
 */
#include "signing/frame/export_files.h"

#include <openssl/objects.h>

#include <algorithm>
#include <new>

#include "platform/base64.h"
#include "platform/msgcrypto/der.h"
#include "platform/system.h"
#include "signing/frame/errors.h"

namespace sablin {

int32_t ReadInputFile(std::string_view path, std::vector<uint8_t>& bytes, InputKind kind) {
  // The cap is the smaller of the kind's limit and half of available memory. For Content with 1
  // GiB free, that is min(0x7FFFFFFF, 512 MiB), which is 512 MiB.
  uint64_t limit = kind == InputKind::Content ? kMaxHeldFile : kMaxSignatureFile;
  switch (platform::ReadWholeFile(path, bytes, std::min(limit, platform::AvailableMemory() / 2))) {
    case platform::FileError::None: return err::kSuccess;
    case platform::FileError::TooLarge: return err::kFileEmpty;
    // The same shortage is reported differently by kind, as InputKind documents.
    case platform::FileError::NoMemory: return kind == InputKind::Content ? err::kFileEmpty : err::kMemory;
    case platform::FileError::Open:
    case platform::FileError::Read:
    // Open, Read and Write failures leave the switch and become kOpenFile below.
    case platform::FileError::Write: break;
  }
  return err::kOpenFile;
}

int32_t ReadBase64InputFile(std::string_view path, std::vector<uint8_t>& bytes, int32_t badText) {
  std::optional<platform::File> file = platform::File::Open(path);
  std::optional<uint64_t> size = file ? file->Size() : std::nullopt;
  if (!size) return err::kOpenFile;
  // The size check runs before any byte is read, using the same cap as Content in ReadInputFile.
  if (*size > std::min(kMaxHeldFile, platform::AvailableMemory() / 2)) return err::kFileEmpty;
  std::vector<uint8_t> decoded, piece;
  base64::Decoder decoder;
  uint64_t left = *size;  // a file that grows meanwhile is read as it was
  bool good = true;
  try {
    // Every 4 Base64 characters give at most 3 bytes, plus slack. A 10-byte file reserves 10/4*3+3
    // = 9 bytes. A reserve that throws is caught below.
    decoded.reserve(static_cast<size_t>(*size / 4 * 3 + 3));
    bool read = file->ReadPieces([&](std::span<const uint8_t> chunk) {
      // Clamps each chunk to the bytes still owed, so bytes past the size measured at open are
      // ignored.
      chunk = chunk.first(static_cast<size_t>(std::min<uint64_t>(chunk.size(), left)));
      left -= chunk.size();
      good = decoder.Update(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()), piece);
      decoded.insert(decoded.end(), piece.begin(), piece.end());
      // Returning false stops the reading, either on a decode failure or once the measured size is
      // consumed.
      return good && left > 0;
    });
    if (!read) return err::kOpenFile;
    // End runs only if every piece decoded. It gives the final bytes and the verdict on the whole
    // text.
    if (good) {
      good = decoder.End(piece);
      decoded.insert(decoded.end(), piece.begin(), piece.end());
    }
  } catch (const std::bad_alloc&) {
    return err::kFileEmpty;
  }
  // `bytes` is assigned only on success, so every failure leaves the caller's vector as it was.
  if (!good) return badText;
  bytes = std::move(decoded);
  return err::kSuccess;
}

// Unlike the input readers, this compares against all of the available memory, not half.
int32_t RoomFor(uint64_t size) { return size <= platform::AvailableMemory() ? err::kSuccess : err::kFileEmpty; }

int32_t ExportOutput::Open(std::string_view path, std::string_view inputPath) {
  if (path.empty()) return err::kOpenFile;
  // The same-file check runs only when an input path is given. It stops the output from replacing
  // the file that is still being read.
  if (!inputPath.empty() && platform::SameFile(path, inputPath)) return err::kParameter;
  // A new output is made as any program's output: read and write for all, less the umask.
  writer_ = std::make_unique<platform::AtomicFileWriter>(path, 0666);
  // The writer is kept even when it failed. Write and Commit then see its failure.
  return writer_->ok() ? err::kSuccess : err::kOpenFile;
}

int32_t ExportOutput::Write(const void* data, size_t size) {
  // Before a successful Open, writer_ is null, so Write and Commit give kOpenFile.
  return writer_ && writer_->Write(data, size) ? err::kSuccess : err::kOpenFile;
}

int32_t ExportOutput::Commit() { return writer_ && writer_->Commit() ? err::kSuccess : err::kOpenFile; }

int32_t ExportSink::Open(std::string_view outputPath, std::string_view inputPath) {
  // An empty output path sends the result to the caller's string instead of a file.
  toFile_ = !outputPath.empty();
  return toFile_ ? file_.Open(outputPath, inputPath) : err::kSuccess;
}

int32_t ExportSink::Append(std::string_view text) {
  if (toFile_) return file_.Write(text);
  out_.append(text);
  return err::kSuccess;
}

int32_t ExportSink::Commit() {
  int32_t code = toFile_ ? file_.Commit() : err::kSuccess;
  // Keep is called only on success. Otherwise the guard's destructor cuts `out` back to its length
  // on entry.
  if (code == err::kSuccess) guard_.Keep();
  return code;
}

int32_t WriteOutputFile(std::string_view path, std::string_view inputPath, std::string_view text) {
  ExportOutput output;
  int32_t code = output.Open(path, inputPath);
  // Each step runs only after the previous one succeeded. Without Commit, the target stays as it
  // was.
  if (code == err::kSuccess) code = output.Write(text);
  if (code == err::kSuccess) code = output.Commit();
  return code;
}

namespace {

namespace msg = platform::msgcrypto;

// A digest of every piece that `read` hands over, and their count.
std::optional<std::vector<uint8_t>> Fingerprint(
    const std::function<bool(const std::function<void(msg::ByteView)>&)>& read) {
  msg::Result<msg::Bytes> digest = msg::ComputeDigest(NID_sha256, read);
  if (!digest.ok()) return std::nullopt;
  return std::move(digest.value());
}

}  // namespace

int32_t TwiceReadInput::Open(std::string_view path) {
  file_ = platform::File::Open(path);
  return file_ ? err::kSuccess : err::kOpenFile;
}

uint64_t TwiceReadInput::TextSize() const {
  constexpr uint64_t kMessageRoom = 64 * 1024;  // the signer, its certificate, the DER headers
  // Rounds up to the Base64 length of the file plus 64 KiB of room. A 1000-byte file gives
  // (1000+65536+2)/3*4 = 88716. A size that cannot be read counts as 0.
  return (file_->Size().value_or(0) + kMessageRoom + 2) / 3 * 4;
}

bool TwiceReadInput::ReadFirst(const std::function<void(std::span<const uint8_t>)>& piece) {
  // Reset so that the count covers only this reading.
  size_ = 0;
  std::optional<std::vector<uint8_t>> fingerprint = Fingerprint([&](const std::function<void(msg::ByteView)>& hash) {
    return file_->ReadPieces([&](std::span<const uint8_t> bytes) {
      size_ += bytes.size();
      hash(bytes);
      // Each piece goes to the digest and to the caller in the same pass, so the file is read
      // once.
      piece(bytes);
      return true;
    });
  });
  // On failure, fingerprint_ keeps whatever it held before.
  if (!fingerprint) return false;
  fingerprint_ = std::move(*fingerprint);
  return true;
}

int32_t TwiceReadInput::ReadAgain(const std::function<int32_t(std::span<const uint8_t>)>& piece) {
  // Rewinds to the start. The digest compared below is the one ReadFirst stored.
  if (!file_->Seek(0)) return err::kOpenFile;
  uint64_t size = 0;
  int32_t code = err::kSuccess;
  std::optional<std::vector<uint8_t>> fingerprint = Fingerprint([&](const std::function<void(msg::ByteView)>& hash) {
    return file_->ReadPieces([&](std::span<const uint8_t> bytes) {
      size += bytes.size();
      hash(bytes);
      code = piece(bytes);
      return code == err::kSuccess;
    });
  });
  // A code from `piece` takes priority over any mismatch.
  if (code != err::kSuccess) return code;
  // Both the length and the digest must match. A file truncated or rewritten since ReadFirst gives
  // kOpenFile.
  return fingerprint && size == size_ && *fingerprint == fingerprint_ ? err::kSuccess : err::kOpenFile;
}

msg::ContentFeed FileContent(platform::File& file) {
  // Captures the file by reference, so it must outlive the feed. Reading starts at the file's
  // current position.
  return [&file](const std::function<void(msg::ByteView)>& piece) {
    return file.ReadPieces([&](std::span<const uint8_t> bytes) {
      piece(bytes);
      return true;
    });
  };
}

int32_t WriteAttachedMessage(std::span<const uint8_t> detached, TwiceReadInput& input, std::string_view inputPath,
                             std::string_view outputPath, std::string& out) {
  msg::Bytes head, tail;
  // Uses the byte count from ReadFirst, so ReadFirst must have run before this call.
  if (!msg::der::SignedDataAround(detached, input.size(), head, tail)) return err::kSign;
  ExportSink sink(out);
  if (int32_t code = sink.Open(outputPath, inputPath); code != err::kSuccess) return code;
  // One encoder spans the head, the content and the tail, so 3-byte groups cross their boundaries
  // and the text stays one continuous Base64 string.
  base64::Encoder encoder;
  std::string text;
  auto append = [&](std::span<const uint8_t> bytes) {
    // Cleared for each piece, so only the newly encoded characters are appended.
    text.clear();
    encoder.Add(bytes.data(), bytes.size(), text);
    return sink.Append(text);
  };
  int32_t code = append(head);
  // The append code of each piece passes through ReadAgain, so a sink failure stops the second
  // reading.
  if (code == err::kSuccess) code = input.ReadAgain(append);
  if (code == err::kSuccess) code = append(tail);
  if (code != err::kSuccess) return code;
  text.clear();
  // Finish emits the characters for the bytes still held, with their padding.
  encoder.Finish(text);
  if (int32_t last = sink.Append(text); last != err::kSuccess) return last;
  // Only a committed sink keeps the appended text or puts the output file in place.
  return sink.Commit();
}

}  // namespace sablin
