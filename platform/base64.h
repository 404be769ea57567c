#pragma once
// The standard Base64 codec (RFC 4648 alphabet, "=" filler, no line breaks).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base64 {

std::string Encode(const void* data, size_t length);
inline std::string Encode(std::string_view bytes) { return Encode(bytes.data(), bytes.size()); }
inline std::string Encode(const std::vector<uint8_t>& bytes) { return Encode(bytes.data(), bytes.size()); }
// Encodes into `text`, replacing what it held and reusing its memory (for large texts, one
// after another).
void EncodeTo(const void* data, size_t length, std::string& text);

// Base64 of bytes handed over piece by piece (content too large to hold at once): the text is
// that of Encode over all the pieces joined.
class Encoder {
 public:
  // Appends to `text` the characters of every whole group of three bytes so far.
  void Add(const void* data, size_t length, std::string& text);
  // Appends the last group, filled with "=".
  void Finish(std::string& text);

 private:
  uint8_t pending_[3] = {};
  size_t pendingSize_ = 0;
};

// Strict decoding of the text without white space (bytes 7 to 13 and 32): a character outside
// the alphabet, a "=" other than in the last one or two places of a complete group, or a lone last
// character fail. A last group without its filler decodes to what it holds. False (and `out`
// empty) on bad input.
bool Decode(std::string_view text, std::vector<uint8_t>& out);
bool Decode(std::string_view text, std::string& out);

// The white space that decoding skips: bytes 7 to 13 and 32.
bool IsSpace(char c);

// Strict decoding of a text that comes in pieces, with the rules of Decode for the whole: each
// piece's whole groups are decoded but the last group seen, which alone may end in "=" and is
// decoded by End. False on bad input.
class Decoder {
 public:
  // `out` = the bytes of the groups that are now certain.
  bool Update(std::string_view text, std::vector<uint8_t>& out);
  // `out` = the bytes of what is left.
  bool End(std::vector<uint8_t>& out);

 private:
  std::string kept_;
};

}  // namespace base64
