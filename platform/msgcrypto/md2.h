#pragma once
// MD2 (RFC 1319). OpenSSL 3 as shipped by Debian has none, yet CryptoAPI signatures may use it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::msgcrypto {

class Md2 {
 public:
  static constexpr size_t kDigestSize = 16;
  using Digest = std::array<uint8_t, kDigestSize>;

  void Update(std::span<const uint8_t> data);
  // The digest of everything fed so far; the object starts over afterwards.
  Digest Final();

  static Digest Of(std::span<const uint8_t> data) {
    Md2 md;
    md.Update(data);
    return md.Final();
  }

 private:
  static constexpr size_t kBlock = 16;
  void Compress(const uint8_t* block);

  std::array<uint8_t, 48> state_{};
  std::array<uint8_t, kBlock> checksum_{};
  std::array<uint8_t, kBlock> pending_{};
  size_t pendingSize_ = 0;
};

}  // namespace platform::msgcrypto
