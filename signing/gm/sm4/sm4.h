#pragma once
// The SM4 block cipher of GM/T 0002-2012 (128-bit blocks and key, 32 rounds) in ECB mode, as the
// SM2 envelopes use it. Whole blocks only: the callers pad (Sm4Pad) and check the padding after
// decryption (Sm4UnpaddedLength).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace gm {

class Sm4Cipher {
 public:
  static constexpr size_t kKeySize = 16;
  static constexpr size_t kBlockSize = 16;

  // Expands the round keys for both directions once; the key itself is not kept.
  explicit Sm4Cipher(std::span<const uint8_t, kKeySize> key);

  Sm4Cipher(const Sm4Cipher&) = default;
  Sm4Cipher& operator=(const Sm4Cipher&) = default;
  ~Sm4Cipher();

  // Each call: `in` must be a whole number of blocks (none is fine) and `out` at least as long;
  // `out` may be `in` itself but not overlap it otherwise. Anything else fails with nothing
  // written. One object serves any number of calls in any order.
  [[nodiscard]] bool Encrypt(std::span<uint8_t> out, std::span<const uint8_t> in) const;
  [[nodiscard]] bool Decrypt(std::span<uint8_t> out, std::span<const uint8_t> in) const;

 private:
  std::array<uint32_t, 32> encryptKeys_;
  std::array<uint32_t, 32> decryptKeys_;  // the same, in reverse order
};

// The data followed by 1 to 16 bytes that each hold their count, up to the next multiple of 16
// above its length (a whole block of sixteen 16s when the length is a multiple of 16 already).
std::vector<uint8_t> Sm4Pad(std::span<const uint8_t> data);

// The length of the content in decrypted, padded data: nothing unless the data is a non-empty
// whole number of blocks and ends in 1 to 16 bytes that each hold their count.
std::optional<size_t> Sm4UnpaddedLength(std::span<const uint8_t> data);

}  // namespace gm
