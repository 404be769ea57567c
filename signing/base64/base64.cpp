/*
 * Encodes bytes to standard Base64 with "=" padding and decodes it back, both through a class that
 * keeps both forms and through free functions in namespace base64. Encoding takes three bytes at a
 * time and writes four characters using two lookups in a lazily built table of character pairs.
 * Decoding first drops white space where needed, then checks the "=" padding and the length. It
 * then maps characters through a 256-entry table, folding every looked-up value into one check, so
 * a character outside the alphabet is caught after the loop.
 */
#include "signing/base64/base64.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Table markers, all above 63, so one ">= 64" test after decoding catches any of them: kInvalid
// for characters outside the alphabet, kFiller for "=", kSpace for white space.
constexpr uint8_t kInvalid = 0xFF;
constexpr uint8_t kFiller = 0xFE;
constexpr uint8_t kSpace = 0xFD;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  table['='] = kFiller;
  // Character codes 7 to 13 and the space count as white space, which StripWhiteSpace drops.
  for (int c = 7; c <= 13; ++c) table[c] = kSpace;
  table[' '] = kSpace;
  return table;
}
// Built at compile time; every byte value has an entry, so any char indexes it once cast to
// uint8_t.
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

// Two alphabet characters for each 12-bit value: one table lookup writes two characters.
struct PairTable {
  // pairs[v] holds the two characters for the 12-bit value v, high six bits first, copied as raw
  // bytes so memcpy puts them back in the same order whatever the byte order.
  std::array<uint16_t, 4096> pairs{};
  PairTable() {
    for (int v = 0; v < 4096; ++v) {
      char two[2] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
      std::memcpy(&pairs[v], two, 2);
    }
  }
};
// Built on first use as a function-local static, so the 8 KiB table costs nothing until something
// is encoded.
const PairTable& Pairs() {
  static const PairTable table;
  return table;
}

// Four characters per started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
size_t EncodedSize(size_t length) { return (length + 2) / 3 * 4; }

void EncodeInto(const uint8_t* in, size_t length, char* out) {
  const uint16_t* pairs = Pairs().pairs.data();
  size_t i = 0;
  // Each whole group packs into 24 bits and is written as two 12-bit halves, one table lookup
  // each.
  for (; i + 3 <= length; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, &pairs[v >> 12], 2);
    std::memcpy(out + 2, &pairs[v & 0xFFF], 2);
    out += 4;
  }
  // A tail of one or two bytes is zero-filled on the right and padded: the single byte 0x41 gives
  // v = 0x410000, values 16 and 16, so "QQ==".
  size_t rest = length - i;
  if (rest > 0) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
    out[0] = kAlphabet[(v >> 18) & 63];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
  }
}

// Copies the text without white space into `kept`; false on a character outside the alphabet.
bool StripWhiteSpace(std::string_view text, std::string& kept) {
  // kept is sized to the whole text first and shrunk afterwards, so one pass writes without
  // reallocating; every character is written, but n only moves past those that are not white
  // space.
  kept.resize(text.size());
  char* out = kept.data();
  size_t n = 0;
  uint8_t bad = 0;
  for (char ch : text) {
    uint8_t d = kDecode[static_cast<uint8_t>(ch)];
    out[n] = ch;
    n += d != kSpace;
    // Invalid characters are noted without a branch; the rest of the text is still copied.
    bad |= static_cast<uint8_t>(d == kInvalid);
  }
  kept.resize(n);
  return bad == 0;
}

// Decodes white-space-free text. On failure `out` is left empty.
bool DecodeKept(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  size_t n = text.size();
  // Padding: at most two "=" and only at the end of a complete group.
  size_t fill = 0;
  while (fill < n && text[n - 1 - fill] == '=') ++fill;
  // So "QQ==" passes (two "=" ending a group of four), but "QQ=" and "Q===" fail.
  if (fill > 2 || (fill > 0 && n % 4 != 0)) return false;
  size_t data = n - fill;
  if (data % 4 == 1) return false;  // a lone last character holds no whole byte
  // Three bytes per full group, plus one byte for a two-character tail or two for a
  // three-character tail; for "QQ==" data is 2, giving 1 byte.
  out.resize(data / 4 * 3 + (data % 4 == 0 ? 0 : data % 4 - 1));

  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  uint8_t* o = out.data();
  uint32_t check = 0;
  size_t i = 0;
  for (; i + 4 <= data; i += 4) {
    uint32_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]], d = kDecode[in[i + 3]];
    // OR-ing the looked-up values lets one test after the loop catch an "=" or invalid character
    // anywhere before the padding, since those markers are 64 or more.
    check |= a | b | c | d;
    uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
    o += 3;
  }
  size_t rest = data - i;
  // The tail has two or three characters, and bits below the last whole byte are dropped. For
  // "QQ", a = b = 16 and v >> 16 = 65, the byte 'A'.
  if (rest > 0) {
    uint32_t a = kDecode[in[i]], b = kDecode[in[i + 1]];
    uint32_t c = rest == 3 ? kDecode[in[i + 2]] : 0;
    check |= a | b | c;
    uint32_t v = (a << 18) | (b << 12) | (c << 6);
    o[0] = static_cast<uint8_t>(v >> 16);
    if (rest == 3) o[1] = static_cast<uint8_t>(v >> 8);
  }
  // Every value was an alphabet character (below 64): anything else is a misplaced "=".
  if (check >= 64) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace

void CBase64Coder::Encode(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Empty or null input clears both forms, so a coder reused after an earlier encode holds
  // nothing.
  if (length == 0 || bytes == nullptr) {
    decoded_.clear();
    encoded_.clear();
    return;
  }
  // The input is copied into decoded_, and the encoding is made from that copy.
  decoded_.assign(bytes, bytes + length);
  encoded_.resize(EncodedSize(length));
  EncodeInto(decoded_.data(), length, encoded_.data());
}

bool CBase64Coder::Decode(const char* text) {
  if (text == nullptr) return false;
  return Decode(std::string_view(text));
}

bool CBase64Coder::Decode(std::string_view text) {
  // The text without white space is kept in encoded_ and decoded from there.
  if (!StripWhiteSpace(text, encoded_)) {
    decoded_.clear();
    return false;
  }
  return DecodeKept(encoded_, decoded_);
}

const uint8_t* CBase64Coder::GetDecodedData() const {
  // When nothing is decoded, the pointer is to a static zero byte rather than null.
  static const uint8_t empty = 0;
  return decoded_.empty() ? &empty : decoded_.data();
}

namespace base64 {

std::string Encode(const void* data, size_t length) {
  std::string text;
  EncodeTo(data, length, text);
  return text;
}

void EncodeTo(const void* data, size_t length, std::string& text) {
  // Zero length gives an empty string without calling the encoder.
  text.resize(EncodedSize(length));
  if (length > 0) EncodeInto(static_cast<const uint8_t*>(data), length, text.data());
}

bool Decode(std::string_view text, std::vector<uint8_t>& out) {
  // Text without white space (all the system writes) decodes in place, into out's own memory.
  if (DecodeKept(text, out)) return true;
  // Only text that failed as it stood is copied without white space and decoded again; text with a
  // character outside the alphabet fails on this path too.
  std::string kept;
  if (!StripWhiteSpace(text, kept)) {
    out.clear();
    return false;
  }
  return DecodeKept(kept, out);
}

bool Decode(std::string_view text, std::string& out) {
  std::vector<uint8_t> bytes;
  bool ok = Decode(text, bytes);
  // out is assigned even on failure, where it ends up empty because the failed decode cleared the
  // byte vector.
  out.assign(bytes.begin(), bytes.end());
  return ok;
}

}  // namespace base64
