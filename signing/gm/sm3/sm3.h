#pragma once
// The SM3 hash of GM/T 0004-2012: 256-bit digest over 512-bit blocks. Each Sm3Hash owns its state,
// so any number of computations may run at once on any threads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace gm {

class Sm3Hash {
 public:
  static constexpr size_t kDigestSize = 32;
  static constexpr size_t kBlockSize = 64;
  using Digest = std::array<uint8_t, kDigestSize>;

  Sm3Hash() { Init(); }
  ~Sm3Hash();

  // Starts a new computation; also needed after Final before the object is used again.
  void Init();
  void Update(std::span<const uint8_t> data);
  void Update(std::string_view data) { Update(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size())); }
  // Pads and finishes: the digest as eight words, word 0 first.
  std::array<uint32_t, 8> FinalWords();
  // The digest as bytes: each word most significant byte first.
  Digest Final();

  static Digest Hash(std::span<const uint8_t> data);
  static Digest Hash(std::string_view data) {
    return Hash(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  }

 private:
  std::array<uint32_t, 8> v_{};
  std::array<uint8_t, kBlockSize> buffer_{};
  size_t fill_ = 0;
  uint64_t total_ = 0;  // bytes passed to Update since Init
};

}  // namespace gm
