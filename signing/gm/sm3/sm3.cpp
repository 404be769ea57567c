/*
 * Computes SM3 digests. Sm3Hash gathers input into 64-byte blocks and passes whole blocks to
 * Compress, which runs the engine that Engines() has made active. When the CPU reports support,
 * Engines() lists the AVX-512 and AVX2 engines ahead of the portable one, and the portable one is
 * always present. The portable engine gives CompressBlock a RingWords, which holds only sixteen
 * message words and expands each later word just before it is used. Init loads the initial value
 * and zeroes the counters, and FinalWords pads the last block.
 */
#include "signing/gm/sm3/sm3.h"

#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "platform/kernels.h"
#include "signing/gm/sm3/sm3_engine.h"
#include "signing/gm/sm3/sm3_rounds.h"

namespace gm {
namespace sm3 {
namespace {

// The portable form's words: a ring of the last sixteen, W_(j+4) expanded in round j.
class RingWords {
 public:
  explicit RingWords(const uint8_t* block) {
    for (int i = 0; i < 16; ++i) w_[i] = LoadBe(block + 4 * i);
  }

  template <int k>
  SM3_INLINE void Group() {}

  template <int j>
  SM3_INLINE void At(uint32_t& wj, uint32_t& w1j) {
    wj = w_[j & 15];
    // Expand<j + 4> reads W_(j-12) from the same slot it then overwrites, so it must run after wj
    // is read. For j = 12, slot 0 goes from W_0 to W_16. For j < 12, W_(j+4) still comes from the
    // block.
    if constexpr (j + 4 >= 16) w_[(j + 4) & 15] = Expand<j + 4>();
    // W'_j = W_j ^ W_(j+4).
    w1j = wj ^ w_[(j + 4) & 15];
  }

 private:
  // W_j for j >= 16, from the ring of the sixteen words before it.
  template <int j>
  SM3_INLINE uint32_t Expand() const {
    return P1(w_[(j - 16) & 15] ^ w_[(j - 9) & 15] ^ Rotl(w_[(j - 3) & 15], 15)) ^ Rotl(w_[(j - 13) & 15], 7) ^
           w_[(j - 6) & 15];
  }

  uint32_t w_[16];
};

}  // namespace

platform::KernelChoice<Engine>& Engines() {
  static platform::KernelChoice<Engine> engines([] {
    std::vector<Engine> found;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2")) {
      found.push_back({"avx512vl-bmi2", CompressAvx512});
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) found.push_back({"avx2-bmi2", CompressAvx2});
#endif
    // Added last, so it is the only engine listed on CPUs without these features or on targets
    // other than x86-64.
    found.push_back({"portable", CompressPortable});
    return found;
  }());
  return engines;
}

void CompressPortable(uint32_t* v, const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += 64) {
    RingWords words(blocks);
    CompressBlock(v, words);
  }
}

}  // namespace sm3

namespace {

constexpr std::array<uint32_t, 8> kIv = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                         0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

void Compress(uint32_t* v, const uint8_t* blocks, size_t count) { sm3::Engines().Active().compress(v, blocks, count); }

}  // namespace

Sm3Hash::~Sm3Hash() {
  // The state may come from secrets (the SM2 key derivation hashes a shared point).
  OPENSSL_cleanse(buffer_.data(), buffer_.size());
  OPENSSL_cleanse(v_.data(), sizeof v_);
}

void Sm3Hash::Init() {
  v_ = kIv;
  fill_ = 0;
  total_ = 0;
}

void Sm3Hash::Update(std::span<const uint8_t> data) {
  if (data.empty()) return;
  total_ += data.size();
  const uint8_t* p = data.data();
  size_t left = data.size();
  if (fill_ > 0) {
    // Tops up a partial buffer first. With fill_ = 60 and 10 new bytes, take = 4, the full buffer
    // is compressed, and the remaining 6 bytes are copied below.
    const size_t take = std::min(left, kBlockSize - fill_);
    std::memcpy(buffer_.data() + fill_, p, take);
    fill_ += take, p += take, left -= take;
    if (fill_ < kBlockSize) return;
    Compress(v_.data(), buffer_.data(), 1);
    fill_ = 0;
  }
  if (left >= kBlockSize) {
    const size_t blocks = left / kBlockSize;
    Compress(v_.data(), p, blocks);
    p += blocks * kBlockSize, left -= blocks * kBlockSize;
  }
  if (left > 0) std::memcpy(buffer_.data(), p, left);
  fill_ = left;
}

std::array<uint32_t, 8> Sm3Hash::FinalWords() {
  const uint64_t bits = total_ * 8;
  buffer_[fill_] = 0x80;
  std::memset(buffer_.data() + fill_ + 1, 0, kBlockSize - fill_ - 1);
  // The 0x80 byte leaves fewer than 8 bytes for the length once fill_ >= 56. With fill_ = 55, the
  // marker sits at byte 55, the length fits in bytes 56..63, and one block is enough.
  if (fill_ + 1 > kBlockSize - 8) {
    // No room for the length: it goes alone into one more block.
    Compress(v_.data(), buffer_.data(), 1);
    buffer_.fill(0);
  }
  // The bit count goes big-endian into the last 8 bytes. total_ * 8 wraps modulo 2^64.
  for (int i = 0; i < 8; ++i) buffer_[kBlockSize - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  Compress(v_.data(), buffer_.data(), 1);
  fill_ = 0;
  return v_;
}

Sm3Hash::Digest Sm3Hash::Final() {
  const std::array<uint32_t, 8> words = FinalWords();
  Digest out;
  // Each state word is written big-endian into four digest bytes.
  for (size_t i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<uint8_t>(words[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(words[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(words[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(words[i]);
  }
  return out;
}

Sm3Hash::Digest Sm3Hash::Hash(std::span<const uint8_t> data) {
  Sm3Hash hash;
  hash.Update(data);
  return hash.Final();
}

}  // namespace gm
