#include "signing/envelope/block_file.h"

#include <algorithm>
#include <new>

#include "platform/files.h"
#include "signing/frame/errors.h"
#include "signing/frame/export_files.h"

namespace sablin {
namespace {

constexpr uint64_t kMaxMessageLength = 99'999'999;  // what 8 digits can hold

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string EnvelopeBlockFile::Trailer(uint64_t length, bool textForm) {
  std::string trailer = std::to_string(length);
  trailer.resize(kTrailerSize, textForm ? ' ' : '\0');
  return trailer;
}

int64_t EnvelopeBlockFile::TrailerNumber(std::string_view trailer) {
  size_t i = 0;
  while (i < trailer.size() && IsSpace(trailer[i])) ++i;
  bool negative = false;
  if (i < trailer.size() && (trailer[i] == '+' || trailer[i] == '-')) negative = trailer[i++] == '-';
  int64_t value = 0;
  for (; i < trailer.size() && trailer[i] >= '0' && trailer[i] <= '9'; ++i) value = value * 10 + (trailer[i] - '0');
  return negative ? -value : value;
}

int32_t EnvelopeBlockFile::Write(std::string_view inputPath, std::string_view outputPath, std::string& out,
                                 const MessageMaker& make) const {
  auto input = platform::File::Open(inputPath);
  std::optional<uint64_t> size = input ? input->Size() : std::nullopt;
  if (!size) return err::kOpenFile;
  ExportSink sink(out);
  if (int32_t code = sink.Open(outputPath, inputPath); code != err::kSuccess) return code;

  // An empty input still makes one message, of an empty block.
  uint64_t count = std::max<uint64_t>(1, *size / blockSize_ + (*size % blockSize_ != 0));
  // The text form is held whole: Base64 of every block and its message's own few kilobytes.
  constexpr uint64_t kMessageRoom = 16 * 1024;
  if (!sink.toFile()) {
    if (int32_t code = RoomFor((*size + count * kMessageRoom) / 3 * 4); code != err::kSuccess) return code;
  }
  std::vector<uint8_t> block;
  std::string message;
  uint64_t firstLength = 0;
  for (uint64_t i = 0; i < count; ++i) {
    size_t length = static_cast<size_t>(std::min(blockSize_, *size - i * blockSize_));
    try {
      block.resize(length);
    } catch (const std::bad_alloc&) {
      return err::kFileEmpty;
    }
    if (!input->ReadExact(block.data(), length)) return err::kOpenFile;
    if (int32_t code = make(block, message); code != err::kSuccess) return code;
    if (i == 0) firstLength = message.size();
    bool fits = i + 1 < count ? message.size() == firstLength : message.size() <= firstLength;
    if (message.empty() || !fits || firstLength > kMaxMessageLength) return err::kDataFormat;
    if (int32_t code = sink.Append(message); code != err::kSuccess) return code;
  }
  if (int32_t code = sink.Append(Trailer(firstLength, !sink.toFile())); code != err::kSuccess) return code;
  return sink.Commit();
}

int32_t EnvelopeBlockFile::Read(std::string_view inputPath, std::string_view outputPath, const MessageOpener& open,
                                const Finisher& finish) const {
  auto input = platform::File::Open(inputPath);
  std::optional<uint64_t> size = input ? input->Size() : std::nullopt;
  if (!size) return err::kOpenFile;
  // At least one character of messages, then the trailer.
  if (*size <= kTrailerSize) return err::kDataFormat;
  uint64_t total = *size - kTrailerSize;
  char trailer[kTrailerSize];
  if (!input->Seek(total) || !input->ReadExact(trailer, kTrailerSize) || !input->Seek(0)) return err::kOpenFile;
  int64_t number = TrailerNumber(std::string_view(trailer, kTrailerSize));
  // A first message longer than all messages together is a trailer that lies.
  if (number <= 0 || static_cast<uint64_t>(number) > total) return err::kDataFormat;
  uint64_t length = static_cast<uint64_t>(number);

  ExportOutput output;
  if (int32_t code = output.Open(outputPath, inputPath); code != err::kSuccess) return code;
  std::string message;
  std::vector<uint8_t> content;
  for (uint64_t at = 0; at < total; at += length) {
    try {
      message.resize(static_cast<size_t>(std::min(length, total - at)));
    } catch (const std::bad_alloc&) {
      return err::kFileEmpty;
    }
    if (!input->ReadExact(message.data(), message.size())) return err::kOpenFile;
    content.clear();
    if (int32_t code = open(message, content); code != err::kSuccess) return code;
    if (int32_t code = output.Write(content.data(), content.size()); code != err::kSuccess) return code;
  }
  if (finish) {
    if (int32_t code = finish(); code != err::kSuccess) return code;
  }
  return output.Commit();
}

}  // namespace sablin
