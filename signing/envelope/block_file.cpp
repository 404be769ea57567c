#include "signing/envelope/block_file.h"

#include <algorithm>
#include <new>

#include "platform/base64.h"
#include "platform/files.h"
#include "signing/frame/errors.h"
#include "signing/frame/export_files.h"

namespace sablin {
namespace {

constexpr uint64_t kMaxMessageLength = 99'999'999;  // what 8 digits can hold
// What a message adds to its block, at most: room for the text form, which is held whole.
constexpr uint64_t kMessageRoom = 16 * 1024;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Turns DER into Base64 as it is made: all but the 0 to 2 bytes that do not yet make a group of
// three, which stay at the front of `der` for the next call; with `last`, everything.
void EncodeMade(std::vector<uint8_t>& der, bool last, std::string& text) {
  size_t take = last ? der.size() : der.size() / 3 * 3;
  base64::EncodeTo(der.data(), take, text);
  der.erase(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(take));
}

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
                                 MessageEncoder& encoder) const {
  auto input = platform::File::Open(inputPath);
  std::optional<uint64_t> size = input ? input->Size() : std::nullopt;
  if (!size) return err::kOpenFile;
  ExportSink sink(out);
  if (int32_t code = sink.Open(outputPath, inputPath); code != err::kSuccess) return code;

  // An empty input still makes one message, of an empty block.
  uint64_t count = std::max<uint64_t>(1, *size / blockSize_ + (*size % blockSize_ != 0));
  // The text form is held whole: Base64 of every block and its message's own few kilobytes.
  if (!sink.toFile()) {
    if (int32_t code = RoomFor((*size + count * kMessageRoom) / 3 * 4); code != err::kSuccess) return code;
  }
  std::vector<uint8_t> piece, der;
  std::string text;
  uint64_t firstLength = 0;
  try {
    piece.resize(static_cast<size_t>(std::min<uint64_t>(pieceSize_, std::max<uint64_t>(*size, 1))));
  } catch (const std::bad_alloc&) {
    return err::kFileEmpty;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t length = std::min(blockSize_, *size - i * blockSize_);
    uint64_t messageLength = 0;
    // The message's text so far goes out: the message is judged once whole, and a failure
    // leaves no output anyway.
    auto emit = [&](bool last) {
      EncodeMade(der, last, text);
      messageLength += text.size();
      return sink.Append(text);
    };
    der.clear();
    int32_t code = encoder.Begin(length, der);
    for (uint64_t done = 0; code == err::kSuccess && done < length;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), length - done));
      if (!input->ReadExact(piece.data(), n)) return err::kOpenFile;
      done += n;
      code = encoder.Update(std::span(piece.data(), n), der);
      if (code == err::kSuccess) code = emit(false);
    }
    if (code == err::kSuccess) code = encoder.End(der);
    if (code == err::kSuccess) code = emit(true);
    if (code != err::kSuccess) return code;
    if (i == 0) firstLength = messageLength;
    bool fits = i + 1 < count ? messageLength == firstLength : messageLength <= firstLength;
    if (messageLength == 0 || !fits || firstLength > kMaxMessageLength) return err::kDataFormat;
  }
  if (int32_t code = sink.Append(Trailer(firstLength, !sink.toFile())); code != err::kSuccess) return code;
  return sink.Commit();
}

int32_t EnvelopeBlockFile::OpenForReading(std::string_view inputPath, std::optional<platform::File>& input,
                                          uint64_t& total, uint64_t& length) {
  input = platform::File::Open(inputPath);
  std::optional<uint64_t> size = input ? input->Size() : std::nullopt;
  if (!size) return err::kOpenFile;
  // At least one character of messages, then the trailer.
  if (*size <= kTrailerSize) return err::kDataFormat;
  total = *size - kTrailerSize;
  char trailer[kTrailerSize];
  if (!input->Seek(total) || !input->ReadExact(trailer, kTrailerSize) || !input->Seek(0)) return err::kOpenFile;
  int64_t number = TrailerNumber(std::string_view(trailer, kTrailerSize));
  // A first message longer than all messages together is a trailer that lies.
  if (number <= 0 || static_cast<uint64_t>(number) > total) return err::kDataFormat;
  length = static_cast<uint64_t>(number);
  return err::kSuccess;
}

bool EnvelopeBlockFile::FirstMessage::ReadDer(uint64_t offset, size_t size, std::vector<uint8_t>& der) const {
  der.clear();
  // Whole groups of four characters, each for three bytes.
  const uint64_t from = offset / 3 * 4, to = std::min((offset + size + 2) / 3 * 4, length_);
  if (from >= to || to % 4 != 0) return false;
  std::string text(static_cast<size_t>(to - from), '\0');
  if (!file_.Seek(from) || !file_.ReadExact(text.data(), text.size())) return false;
  // A filler only at the end of the text, and no white space, which the decoder would skip.
  size_t fillers = text.find('=');
  if (fillers != std::string::npos && to != length_) return false;
  if (std::any_of(text.begin(), text.end(), base64::IsSpace)) return false;
  if (!base64::Decode(text, der)) return false;
  const size_t skip = static_cast<size_t>(offset % 3);
  if (der.size() < skip) return false;
  der.erase(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(skip));
  if (der.size() > size) der.resize(size);
  return !der.empty();
}

int32_t EnvelopeBlockFile::Read(std::string_view inputPath, std::string_view outputPath, MessageDecoder& decoder,
                                const Finisher& finish) const {
  std::optional<platform::File> input;
  uint64_t total = 0, length = 0;
  if (int32_t code = OpenForReading(inputPath, input, total, length); code != err::kSuccess) return code;

  ExportOutput output;
  if (int32_t code = output.Open(outputPath, inputPath); code != err::kSuccess) return code;
  if (int32_t code = decoder.Preview(FirstMessage(*input, length)); code != err::kSuccess) return code;
  if (!input->Seek(0)) return err::kOpenFile;
  std::string text;
  std::vector<uint8_t> der, content;
  try {
    text.resize(static_cast<size_t>(std::min<uint64_t>(pieceSize_, length)));
  } catch (const std::bad_alloc&) {
    return err::kFileEmpty;
  }
  // Each call's content goes out as it comes; the output is put in place only at the end.
  auto written = [&](int32_t code) {
    if (code == err::kSuccess) code = output.Write(content.data(), content.size());
    content.clear();
    return code;
  };
  for (uint64_t at = 0; at < total; at += length) {
    const uint64_t messageLength = std::min(length, total - at);
    base64::Decoder base64;
    for (uint64_t done = 0; done < messageLength;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(text.size(), messageLength - done));
      if (!input->ReadExact(text.data(), n)) return err::kOpenFile;
      done += n;
      if (!base64.Update(std::string_view(text.data(), n), der)) return decoder.NotBase64();
      if (int32_t code = written(der.empty() ? err::kSuccess : decoder.Update(der, content)); code != err::kSuccess) {
        return code;
      }
    }
    if (!base64.End(der)) return decoder.NotBase64();
    if (int32_t code = written(der.empty() ? err::kSuccess : decoder.Update(der, content)); code != err::kSuccess) {
      return code;
    }
    if (int32_t code = written(decoder.End(content)); code != err::kSuccess) return code;
  }
  if (finish) {
    if (int32_t code = finish(); code != err::kSuccess) return code;
  }
  return output.Commit();
}

}  // namespace sablin
