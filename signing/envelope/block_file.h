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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace sablin {

class EnvelopeBlockFile {
 public:
  static constexpr uint64_t kBlockSize = 52'428'800;
  static constexpr size_t kTrailerSize = 8;

  // Runs after the last message opened, before the output is put in place: 0 or an error code.
  using Finisher = std::function<int32_t()>;

  // A message made as its block is read, so that no block is held whole: each call appends the
  // message's DER to `der`, which the file turns into Base64 as it goes. 0 or an error code.
  class MessageEncoder {
   public:
    virtual ~MessageEncoder() = default;
    // A new message, for a block of `length` bytes.
    [[nodiscard]] virtual int32_t Begin(uint64_t length, std::vector<uint8_t>& der) = 0;
    // The block's next piece: a multiple of 16 bytes but for its last piece.
    [[nodiscard]] virtual int32_t Update(std::span<const uint8_t> piece, std::vector<uint8_t>& der) = 0;
    [[nodiscard]] virtual int32_t End(std::vector<uint8_t>& der) = 0;
  };
  // The first message's DER read out of its place, before the messages are opened in order: what
  // a message holds after its content can be known before that content is read.
  class FirstMessage {
   public:
    FirstMessage(platform::File& file, uint64_t length) : file_(file), length_(length) {}
    // The bytes [offset, offset + size) of the DER, or those of them before its end, as a text
    // without white space holds them (four characters for three bytes): false when the text that
    // holds them is not such, or when none of them is there.
    bool ReadDer(uint64_t offset, size_t size, std::vector<uint8_t>& der) const;
    // Whether the text is as long as that of `size` bytes of DER without white space.
    bool Holds(uint64_t size) const { return (size + 2) / 3 * 4 == length_; }

   private:
    platform::File& file_;
    uint64_t length_;  // of the text
  };
  // A message opened as its Base64 text is read: each call takes the next piece of its DER and
  // appends content to `content`, which the file writes out as it goes. 0 or an error code.
  class MessageDecoder {
   public:
    virtual ~MessageDecoder() = default;
    // Called once before the first message is opened; what it reads is only a hint, which the
    // messages themselves must bear out. 0 or an error code.
    [[nodiscard]] virtual int32_t Preview(const FirstMessage&) { return 0; }
    [[nodiscard]] virtual int32_t Update(std::span<const uint8_t> der, std::vector<uint8_t>& content) = 0;
    [[nodiscard]] virtual int32_t End(std::vector<uint8_t>& content) = 0;
    // The code for a message that is no Base64.
    [[nodiscard]] virtual int32_t NotBase64() const = 0;
  };

  // What is read at once from a file.
  static constexpr size_t kPieceSize = 1 << 20;

  // Tests use smaller blocks and pieces; the format has one block size.
  explicit EnvelopeBlockFile(uint64_t blockSize = kBlockSize, size_t pieceSize = kPieceSize)
      : blockSize_(blockSize), pieceSize_(pieceSize) {}

  // Writes the messages of `inputPath`, each made piece by piece as its block is read, and the
  // trailer to `outputPath`, or appends the text form to `out` when `outputPath` is empty: the same
  // file in small memory whatever its size. 0 or the code of the first failure: -10101025 (a file),
  // -10101001 (output and input are one file), -10101040 (no memory for a piece, or for the text
  // form), the encoder's code, -10101028 (messages that break the format). On failure no output
  // file is made, an existing one is left as it was, and `out` is as it was.
  [[nodiscard]] int32_t Write(std::string_view inputPath, std::string_view outputPath, std::string& out,
                              MessageEncoder& encoder) const;

  // Writes the content of every message of `inputPath`, in order, to `outputPath`, each message
  // opened piece by piece as its Base64 text is read. 0 or the code of the first failure: -10101025
  // (a file, an empty `outputPath` too), -10101028 (a trailer that does not read above 0, or no
  // message), -10101001, -10101040 (no memory for a piece), the decoder's NotBase64 code for a
  // message whose text does not decode, the decoder's or finisher's code. On failure no output file
  // is made and an existing one is left as it was.
  [[nodiscard]] int32_t Read(std::string_view inputPath, std::string_view outputPath, MessageDecoder& decoder,
                             const Finisher& finish = nullptr) const;

  // The trailer for a first message of `length` characters (at most 8 digits).
  static std::string Trailer(uint64_t length, bool textForm);
  // The number in a trailer as C's atoi reads it: white space, a sign, digits up to anything else.
  static int64_t TrailerNumber(std::string_view trailer);

 private:
  // Opens a block file to read: the length of its messages together and of its first message.
  // 0, -10101025 or -10101028.
  [[nodiscard]] static int32_t OpenForReading(std::string_view inputPath, std::optional<platform::File>& input,
                                              uint64_t& total, uint64_t& length);

  uint64_t blockSize_;
  size_t pieceSize_;
};

}  // namespace sablin
