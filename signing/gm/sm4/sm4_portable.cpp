// The portable SM4: key expansion and a block function whose rounds each look up four tables that
// merge the S-box with the linear transform L.
#include <array>
#include <bit>
#include <cstring>

#include "signing/gm/sm4/sm4_engine.h"

namespace gm::sm4 {
namespace {

constexpr uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05, 0x2b, 0x67, 0x9a,
    0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99, 0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef,
    0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62, 0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80,
    0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6, 0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19,
    0xe6, 0x85, 0x4f, 0xa8, 0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d,
    0x35, 0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87, 0xd4, 0x00,
    0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e, 0xea, 0xbf, 0x8a, 0xd2, 0x40,
    0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1, 0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55,
    0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3, 0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23,
    0xab, 0x0d, 0x53, 0x4e, 0x6f, 0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c,
    0x5b, 0x51, 0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8, 0x0a,
    0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0, 0x89, 0x69, 0x97, 0x4a,
    0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84, 0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d,
    0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

constexpr uint32_t kFk[4] = {0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC};

// CK_i: byte j is (4i + j) * 7 mod 256.
constexpr std::array<uint32_t, 32> kCk = [] {
  std::array<uint32_t, 32> ck{};
  for (uint32_t i = 0; i < 32; ++i) {
    for (uint32_t j = 0; j < 4; ++j) ck[i] = ck[i] << 8 | (((4 * i + j) * 7) & 0xff);
  }
  return ck;
}();

constexpr uint32_t L(uint32_t b) {
  return b ^ std::rotl(b, 2) ^ std::rotl(b, 10) ^ std::rotl(b, 18) ^ std::rotl(b, 24);
}

// Table k holds L(S(x) << (24 - 8k)), so that T(x) is the XOR of the lookups of its four bytes.
alignas(64) constexpr std::array<std::array<uint32_t, 256>, 4> kTables = [] {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int k = 0; k < 4; ++k) {
    for (int x = 0; x < 256; ++x) t[k][x] = L(uint32_t{kSbox[x]} << (24 - 8 * k));
  }
  return t;
}();

// A single block is one long chain of table lookups, so its speed is the latency of each round.
// An empty asm pins a value (hides its origin from reassociation) so that the terms are combined
// in the order they become ready: the round key and two of the words before the newest one, and
// the lookup of the byte that takes longest to extract last.
inline uint32_t Pinned(uint32_t x) {
  __asm__("" : "+r"(x));
  return x;
}

// x0 ^ T(x1 ^ x2 ^ x3 ^ rk), where x3 is the word computed last.
inline uint32_t Round(uint32_t x0, uint32_t x1, uint32_t x2, uint32_t x3, uint32_t rk) {
  const uint32_t w = Pinned(x1 ^ x2 ^ rk) ^ x3;
  const uint32_t t0 = kTables[0][w >> 24], t3 = kTables[3][w & 0xff];
  const uint32_t t2 = kTables[2][(w >> 8) & 0xff], t1 = kTables[1][(w >> 16) & 0xff];
  return Pinned(Pinned(x0 ^ t0) ^ Pinned(t3 ^ t2)) ^ t1;
}

// The 32 rounds on the words of one block; the result is (x3, x2, x1, x0).
inline void Rounds(const uint32_t* rk, uint32_t& x0, uint32_t& x1, uint32_t& x2, uint32_t& x3) {
  for (int i = 0; i < 32; i += 4) {
    x0 = Round(x0, x1, x2, x3, rk[i]);
    x1 = Round(x1, x2, x3, x0, rk[i + 1]);
    x2 = Round(x2, x3, x0, x1, rk[i + 2]);
    x3 = Round(x3, x0, x1, x2, rk[i + 3]);
  }
}

// The key schedule's T': the S-box, then L'(B) = B ^ (B <<< 13) ^ (B <<< 23).
inline uint32_t KeyT(uint32_t x) {
  const uint32_t b = uint32_t{kSbox[x >> 24]} << 24 | uint32_t{kSbox[(x >> 16) & 0xff]} << 16 |
                     uint32_t{kSbox[(x >> 8) & 0xff]} << 8 | kSbox[x & 0xff];
  return b ^ std::rotl(b, 13) ^ std::rotl(b, 23);
}

inline uint32_t LoadBe(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return std::endian::native == std::endian::big ? v : __builtin_bswap32(v);
}

inline void StoreBe(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

}  // namespace

void ExpandKey(const uint8_t* key, uint32_t* roundKeys) {
  uint32_t k0 = LoadBe(key) ^ kFk[0], k1 = LoadBe(key + 4) ^ kFk[1];
  uint32_t k2 = LoadBe(key + 8) ^ kFk[2], k3 = LoadBe(key + 12) ^ kFk[3];
  for (int i = 0; i < 32; ++i) {
    const uint32_t next = k0 ^ KeyT(k1 ^ k2 ^ k3 ^ kCk[i]);
    roundKeys[i] = next;
    k0 = k1, k1 = k2, k2 = k3, k3 = next;
  }
}

void CryptBlocksPortable(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t count) {
  for (; count > 0; --count, in += 16, out += 16) {
    uint32_t x0 = LoadBe(in), x1 = LoadBe(in + 4), x2 = LoadBe(in + 8), x3 = LoadBe(in + 12);
    Rounds(rk, x0, x1, x2, x3);
    StoreBe(out, x3), StoreBe(out + 4, x2), StoreBe(out + 8, x1), StoreBe(out + 12, x0);
  }
}

}  // namespace gm::sm4
