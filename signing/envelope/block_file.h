#pragma once
// The envelope block file of every "Ex" envelope export, RSA and SM2:
//
//   file     = message_0 ... message_(n-1) trailer
//   message  = Base64 of one complete message made from one block of the input alone; blocks
//              of 52,428,800 bytes, the last one holding the rest (one empty block for an
//              empty input); every message but the last as long as the first
//   trailer  = 8 bytes: the length of message_0 in decimal, then NULs (file form) or spaces
//              (text form, appended to the caller's string when there is no output path)
//
// The reader cuts the messages at multiples of that length. Each family passes its own way to
// make and to open one message.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sablin {

class EnvelopeBlockFile {
 public:
  static constexpr uint64_t kBlockSize = 52'428'800;
  static constexpr size_t kTrailerSize = 8;

  // The Base64 text of the message for one block: 0 or an error code. `base64` still holds the
  // previous block's message, to be replaced: its memory is reused.
  using MessageMaker = std::function<int32_t(std::span<const uint8_t> block, std::string& base64)>;
  // The content of one message given as Base64 text: 0 or an error code.
  using MessageOpener = std::function<int32_t(std::string_view base64, std::vector<uint8_t>& content)>;
  // Runs after the last message opened, before the output is put in place: 0 or an error code.
  using Finisher = std::function<int32_t()>;

  // Tests use smaller blocks; the format has one size.
  explicit EnvelopeBlockFile(uint64_t blockSize = kBlockSize) : blockSize_(blockSize) {}

  // Writes the messages of `inputPath` and the trailer to `outputPath`, or appends the text form
  // to `out` when `outputPath` is empty. 0 or the code of the first failure: -10101025 (a file),
  // -10101001 (output and input are one file), -10101040 (no memory for a block, or for the
  // text form), the maker's code, -10101028 (messages that break the format). On failure no
  // output file is made, an existing one is left as it was, and `out` is as it was.
  int32_t Write(std::string_view inputPath, std::string_view outputPath, std::string& out,
                const MessageMaker& make) const;

  // Writes the content of every message of `inputPath`, in order, to `outputPath`. 0 or the code of
  // the first failure: -10101025 (a file, an empty `outputPath` too), -10101028 (a trailer that does
  // not read above 0, or no message), -10101001, -10101040 (no memory for a message), the opener's
  // or finisher's code. On failure no output file is made and an existing one is left as it was.
  int32_t Read(std::string_view inputPath, std::string_view outputPath, const MessageOpener& open,
               const Finisher& finish = nullptr) const;

  // The trailer for a first message of `length` characters (at most 8 digits).
  static std::string Trailer(uint64_t length, bool textForm);
  // The number in a trailer as C's atoi reads it: white space, a sign, digits up to anything else.
  static int64_t TrailerNumber(std::string_view trailer);

 private:
  uint64_t blockSize_;
};

}  // namespace sablin
