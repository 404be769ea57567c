#pragma once
// GM/T 0009's SM2Signature and SM2Cipher as the SM2 code's values, read strictly: exactly one
// DER value and nothing after it, the INTEGERs non-negative and at most 32 bytes long.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "signing/gm/sm2/sm2.h"

namespace gm {

struct Sm2SignatureValue {
  Sm2Value r{}, s{};
};

// R and S as minimal positive INTEGERs, from big-endian bytes of any length (leading zero bytes
// dropped).
std::vector<uint8_t> EncodeSm2Signature(std::span<const uint8_t> r, std::span<const uint8_t> s);
std::optional<Sm2SignatureValue> DecodeSm2Signature(std::span<const uint8_t> der);

struct Sm2CipherValue {
  Sm2Value x{}, y{};                // C1
  Sm2Value hash{};                  // C3
  std::vector<uint8_t> cipherText;  // C2
};

// x1 and y1 of C1, C3 as HASH, C2 as CipherText.
std::vector<uint8_t> EncodeSm2Cipher(const Sm2CipherRecord& record);
// HASH must be 32 bytes long.
std::optional<Sm2CipherValue> DecodeSm2Cipher(std::span<const uint8_t> der);

}  // namespace gm
