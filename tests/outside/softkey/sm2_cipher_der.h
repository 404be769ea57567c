#pragma once
// Test helper: the DER SM2 ciphertext that OpenSSL writes, taken apart into a GM/T 0016 cipher
// blob (256 bytes, as the system builds it).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "signing/skf/skf_api.h"

namespace sm2test {

struct Tlv {
  uint8_t tag;
  std::string value;
};

// Reads one TLV at `at`; nothing on a malformed encoding.
inline std::optional<Tlv> ReadTlv(const std::string& der, size_t& at) {
  if (at + 2 > der.size()) return std::nullopt;
  Tlv tlv{static_cast<uint8_t>(der[at++]), {}};
  size_t length = static_cast<uint8_t>(der[at++]);
  if (length & 0x80) {
    size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || at + bytes > der.size()) return std::nullopt;
    length = 0;
    while (bytes--) length = length << 8 | static_cast<uint8_t>(der[at++]);
  }
  if (at + length > der.size()) return std::nullopt;
  tlv.value = der.substr(at, length);
  at += length;
  return tlv;
}

// SEQUENCE {INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING cipher} as a 256-byte blob.
inline std::optional<std::vector<uint8_t>> DerToCipherBlob(const std::string& der) {
  size_t at = 0;
  auto seq = ReadTlv(der, at);
  if (!seq || seq->tag != 0x30 || at != der.size()) return std::nullopt;
  size_t in = 0;
  auto x = ReadTlv(seq->value, in), y = ReadTlv(seq->value, in), hash = ReadTlv(seq->value, in),
       cipher = ReadTlv(seq->value, in);
  if (!x || !y || !hash || !cipher || x->tag != 2 || y->tag != 2 || hash->tag != 4 || cipher->tag != 4 ||
      hash->value.size() != 32 || cipher->value.size() > 92) {
    return std::nullopt;
  }
  auto strip = [](std::string v) { return v.size() > 32 && v[0] == 0 ? v.substr(1) : v; };
  std::string xs = strip(x->value), ys = strip(y->value);
  if (xs.size() > 32 || ys.size() > 32) return std::nullopt;
  std::vector<uint8_t> blob(256, 0);
  std::memcpy(blob.data() + 64 - xs.size(), xs.data(), xs.size());
  std::memcpy(blob.data() + 128 - ys.size(), ys.data(), ys.size());
  std::memcpy(blob.data() + 128, hash->value.data(), 32);
  uint32_t length = static_cast<uint32_t>(cipher->value.size());
  for (int i = 0; i < 4; ++i) blob[160 + i] = static_cast<uint8_t>(length >> (8 * i));
  std::memcpy(blob.data() + 164, cipher->value.data(), cipher->value.size());
  return blob;
}

}  // namespace sm2test
