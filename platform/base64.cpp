#include "platform/base64.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/base64_engine.h"
#include "platform/kernels.h"

namespace base64 {
namespace {

size_t EncodeNone(const uint8_t*, size_t, char*) { return 0; }
size_t DecodeNone(const char*, size_t, uint8_t*) { return 0; }

}  // namespace

platform::KernelChoice<Engine>& Engines() {
  static platform::KernelChoice<Engine> engines([] {
    std::vector<Engine> found;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) found.push_back({"avx2", EncodeAvx2, DecodeAvx2});
#endif
    found.push_back({"portable", EncodeNone, DecodeNone});
    return found;
  }());
  return engines;
}

}  // namespace base64

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;
constexpr uint8_t kFiller = 0xFE;
constexpr uint8_t kSpace = 0xFD;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  table['='] = kFiller;
  for (int c = 7; c <= 13; ++c) table[c] = kSpace;
  table[' '] = kSpace;
  return table;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

// Each character's value already shifted to its place in a group of four; bit 31 marks a
// character that is not in the alphabet (white space, filler or other).
struct ShiftedTables {
  std::array<uint32_t, 256> d0{}, d1{}, d2{}, d3{};
  ShiftedTables() {
    for (int c = 0; c < 256; ++c) {
      uint32_t v = kDecode[c];
      bool bad = v >= 64;
      d0[c] = bad ? 0x80000000u : v << 18;
      d1[c] = bad ? 0x80000000u : v << 12;
      d2[c] = bad ? 0x80000000u : v << 6;
      d3[c] = bad ? 0x80000000u : v;
    }
  }
};
const ShiftedTables& Shifted() {
  static const ShiftedTables tables;
  return tables;
}

// Two characters at once: their 12 bits, or 0x8000 when either is not an alphabet character.
// Indexed by the two bytes as they lie in memory (first byte low).
struct DecodePairs {
  std::array<uint16_t, 65536> pairs{};
  DecodePairs() {
    for (int first = 0; first < 256; ++first) {
      for (int second = 0; second < 256; ++second) {
        uint8_t a = kDecode[first], b = kDecode[second];
        pairs[first | second << 8] = (a >= 64 || b >= 64) ? 0x8000 : static_cast<uint16_t>(a << 6 | b);
      }
    }
  }
};
const DecodePairs& PairsIn() {
  static const DecodePairs table;
  return table;
}

// Two alphabet characters for each 12-bit value: one table lookup writes two characters.
struct PairTable {
  std::array<uint16_t, 4096> pairs{};
  PairTable() {
    for (int v = 0; v < 4096; ++v) {
      char two[2] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
      std::memcpy(&pairs[v], two, 2);
    }
  }
};
const PairTable& Pairs() {
  static const PairTable table;
  return table;
}

size_t EncodedSize(size_t length) { return (length + 2) / 3 * 4; }

void EncodeInto(const uint8_t* in, size_t length, char* out) {
  const uint16_t* pairs = Pairs().pairs.data();
  size_t i = base64::Engines().Active().encode(in, length, out);
  out += i / 3 * 4;
  // Six bytes give eight characters: one 8-byte load, four pair lookups, one 8-byte store.
  for (; i + 8 <= length; i += 6) {
    uint64_t word;
    std::memcpy(&word, in + i, 8);
    word = __builtin_bswap64(word);
    uint64_t chars = uint64_t{pairs[(word >> 52) & 0xFFF]} | uint64_t{pairs[(word >> 40) & 0xFFF]} << 16 |
                     uint64_t{pairs[(word >> 28) & 0xFFF]} << 32 | uint64_t{pairs[(word >> 16) & 0xFFF]} << 48;
    std::memcpy(out, &chars, 8);
    out += 8;
  }
  for (; i + 3 <= length; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, &pairs[v >> 12], 2);
    std::memcpy(out + 2, &pairs[v & 0xFFF], 2);
    out += 4;
  }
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
  kept.resize(text.size());
  char* out = kept.data();
  size_t n = 0;
  uint8_t bad = 0;
  for (char ch : text) {
    uint8_t d = kDecode[static_cast<uint8_t>(ch)];
    out[n] = ch;
    n += d != kSpace;
    bad |= static_cast<uint8_t>(d == kInvalid);
  }
  kept.resize(n);
  return bad == 0;
}

// Decodes white-space-free text. On failure `out` is left empty.
bool DecodeKept(std::string_view text, std::vector<uint8_t>& out) {
  size_t n = text.size();
  // Padding: at most two "=" and only at the end of a complete group.
  size_t fill = 0;
  while (fill < n && text[n - 1 - fill] == '=') ++fill;
  size_t data = n - fill;
  if (fill > 2 || (fill > 0 && n % 4 != 0) || data % 4 == 1) {  // a lone last character holds no byte
    out.clear();
    return false;
  }
  // Resized without clearing first: a buffer of the same size is reused as it is.
  out.resize(data / 4 * 3 + (data % 4 == 0 ? 0 : data % 4 - 1));

  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  uint8_t* o = out.data();
  uint32_t check = 0;
  size_t i = base64::Engines().Active().decode(text.data(), data, o);
  o += i / 4 * 3;
  const ShiftedTables& t = Shifted();
  const uint16_t* pairs = PairsIn().pairs.data();
  uint32_t bad = 0;
  // Eight characters give six bytes; the 8-byte store's last two bytes are rewritten next time.
  size_t bulk = out.size() >= 8 ? (out.size() - 8) / 6 * 8 : 0;
  if (bulk > data / 8 * 8) bulk = data / 8 * 8;
  for (; i < bulk; i += 8) {
    uint64_t w;
    std::memcpy(&w, in + i, 8);
    uint64_t p0 = pairs[w & 0xFFFF], p1 = pairs[(w >> 16) & 0xFFFF];
    uint64_t p2 = pairs[(w >> 32) & 0xFFFF], p3 = pairs[w >> 48];
    bad |= static_cast<uint32_t>(p0 | p1 | p2 | p3) << 16;
    uint64_t bytes = __builtin_bswap64(((p0 << 36) | (p1 << 24) | (p2 << 12) | p3) << 16);
    std::memcpy(o, &bytes, 8);
    o += 6;
  }
  for (; i + 4 <= data; i += 4) {
    uint32_t v = t.d0[in[i]] | t.d1[in[i + 1]] | t.d2[in[i + 2]] | t.d3[in[i + 3]];
    bad |= v;
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
    o += 3;
  }
  if (bad & 0x80000000u) check = 64;
  size_t rest = data - i;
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

namespace base64 {

std::string Encode(const void* data, size_t length) {
  std::string text;
  EncodeTo(data, length, text);
  return text;
}

void EncodeTo(const void* data, size_t length, std::string& text) {
  text.resize(EncodedSize(length));
  if (length > 0) EncodeInto(static_cast<const uint8_t*>(data), length, text.data());
}

void Encoder::Add(const void* data, size_t length, std::string& text) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (pendingSize_ > 0 && pendingSize_ < 3 && length > 0) {
    pending_[pendingSize_++] = *in++;
    --length;
  }
  if (pendingSize_ == 3) {
    size_t at = text.size();
    text.resize(at + 4);
    EncodeInto(pending_, 3, text.data() + at);
    pendingSize_ = 0;
  }
  size_t whole = length / 3 * 3;
  if (whole > 0) {
    size_t at = text.size();
    text.resize(at + EncodedSize(whole));
    EncodeInto(in, whole, text.data() + at);
  }
  for (size_t i = whole; i < length; ++i) pending_[pendingSize_++] = in[i];
}

void Encoder::Finish(std::string& text) {
  if (pendingSize_ == 0) return;
  size_t at = text.size();
  text.resize(at + 4);
  EncodeInto(pending_, pendingSize_, text.data() + at);
  pendingSize_ = 0;
}

bool IsSpace(char c) { return kDecode[static_cast<uint8_t>(c)] == kSpace; }

bool Decoder::Update(std::string_view text, std::vector<uint8_t>& out) {
  size_t from = kept_.size();
  kept_.append(text);
  kept_.erase(std::remove_if(kept_.begin() + static_cast<std::ptrdiff_t>(from), kept_.end(), IsSpace), kept_.end());
  out.clear();
  if (kept_.size() <= 4) return true;
  size_t take = (kept_.size() - 1) / 4 * 4;
  std::string_view groups(kept_.data(), take);
  if (groups.find('=') != std::string_view::npos || !Decode(groups, out)) return false;
  kept_.erase(0, take);
  return true;
}

bool Decoder::End(std::vector<uint8_t>& out) {
  bool decoded = Decode(kept_, out);
  kept_.clear();
  return decoded;
}

bool Decode(std::string_view text, std::vector<uint8_t>& out) {
  // Text without white space (all the system writes) decodes in place, into out's own memory.
  if (DecodeKept(text, out)) return true;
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
  out.assign(bytes.begin(), bytes.end());
  return ok;
}

}  // namespace base64
