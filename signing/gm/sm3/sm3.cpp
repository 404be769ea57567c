#include "signing/gm/sm3/sm3.h"

#include <bit>
#include <cstring>
#include <utility>

#include <openssl/crypto.h>


namespace gm {

namespace {

constexpr std::array<uint32_t, 8> kIv = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                         0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

// T_j rotated left by j mod 32, as each round adds it.
constexpr std::array<uint32_t, 64> kRoundConstants = [] {
  std::array<uint32_t, 64> t{};
  for (int j = 0; j < 64; ++j) t[j] = std::rotl(j < 16 ? 0x79CC4519u : 0x7A879D8Au, j % 32);
  return t;
}();

#define SM3_INLINE inline __attribute__((always_inline))

// The hash is bound by the latency of each round's chain through E: the compiler would put the
// constant last and the late-arriving SS1 early in the sums, so this pins the order in which the
// terms are added (an empty asm hides a value's origin from reassociation).
SM3_INLINE uint32_t Pinned(uint32_t x) {
  __asm__("" : "+r"(x));
  return x;
}

SM3_INLINE uint32_t LoadBe(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
SM3_INLINE uint32_t P0(uint32_t x) { return x ^ std::rotl(x, 9) ^ std::rotl(x, 17); }
SM3_INLINE uint32_t P1(uint32_t x) { return x ^ std::rotl(x, 15) ^ std::rotl(x, 23); }

// W_j for j >= 16, from the ring of the sixteen words before it.
template <int j>
SM3_INLINE uint32_t Expand(const uint32_t* w) {
  return P1(w[(j - 16) & 15] ^ w[(j - 9) & 15] ^ std::rotl(w[(j - 3) & 15], 15)) ^
         std::rotl(w[(j - 13) & 15], 7) ^ w[(j - 6) & 15];
}

// Round j. Instead of moving all eight words, the caller rotates their roles: only B, D, F and H
// change here (D and H become the new A and E).
template <int j>
SM3_INLINE void Round(uint32_t a, uint32_t& b, uint32_t c, uint32_t& d, uint32_t e, uint32_t& f,
                      uint32_t g, uint32_t& h, uint32_t* w) {
  const uint32_t a12 = std::rotl(a, 12);
  const uint32_t ss1 = std::rotl(Pinned(a12 + kRoundConstants[j]) + e, 7);
  const uint32_t ss2 = ss1 ^ a12;
  const uint32_t ff = j < 16 ? a ^ b ^ c : (a & b) | ((a | b) & c);
  const uint32_t gg = j < 16 ? e ^ f ^ g : ((f ^ g) & e) ^ g;
  const uint32_t wj = w[j & 15];
  if constexpr (j + 4 >= 16) w[(j + 4) & 15] = Expand<j + 4>(w);
  d = Pinned(Pinned(d + (wj ^ w[(j + 4) & 15])) + ff) + ss2;
  h = P0(Pinned(gg + Pinned(h + wj)) + ss1);
  b = std::rotl(b, 9);
  f = std::rotl(f, 19);
}

template <int j>
SM3_INLINE void FourRounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e,
                           uint32_t& f, uint32_t& g, uint32_t& h, uint32_t* w) {
  Round<j>(a, b, c, d, e, f, g, h, w);
  Round<j + 1>(d, a, b, c, h, e, f, g, w);
  Round<j + 2>(c, d, a, b, g, h, e, f, w);
  Round<j + 3>(b, c, d, a, f, g, h, e, w);
}

template <int... k>
SM3_INLINE void AllRounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e,
                          uint32_t& f, uint32_t& g, uint32_t& h, uint32_t* w,
                          std::integer_sequence<int, k...>) {
  (FourRounds<4 * k>(a, b, c, d, e, f, g, h, w), ...);
}

// GM/T 0004's compression of whole 64-byte blocks into V.
void Compress(uint32_t* v, const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe(blocks + 4 * i);
    uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
    AllRounds(a, b, c, d, e, f, g, h, w, std::make_integer_sequence<int, 16>());
    v[0] ^= a, v[1] ^= b, v[2] ^= c, v[3] ^= d, v[4] ^= e, v[5] ^= f, v[6] ^= g, v[7] ^= h;
  }
}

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
  if (fill_ + 1 > kBlockSize - 8) {
    // No room for the length: it goes alone into one more block.
    Compress(v_.data(), buffer_.data(), 1);
    buffer_.fill(0);
  }
  for (int i = 0; i < 8; ++i) buffer_[kBlockSize - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  Compress(v_.data(), buffer_.data(), 1);
  fill_ = 0;
  return v_;
}

Sm3Hash::Digest Sm3Hash::Final() {
  const std::array<uint32_t, 8> words = FinalWords();
  Digest out;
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
