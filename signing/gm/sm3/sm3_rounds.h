#pragma once
// SM3's compression function (GM/T 0004) over one 64-byte block, shared by the forms that differ
// in how they make the message words W_j and W'_j = W_j ^ W_(j+4). Kept free of the standard
// library's functions, and everything here has internal linkage: the x86 forms are compiled with
// their own instruction sets, and none of their code may stand in for the portable form's.
#include <cstddef>
#include <cstdint>
#include <utility>

#define SM3_INLINE inline __attribute__((always_inline))

namespace gm::sm3 {
namespace {

SM3_INLINE uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }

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
SM3_INLINE uint32_t P0(uint32_t x) { return x ^ Rotl(x, 9) ^ Rotl(x, 17); }
SM3_INLINE uint32_t P1(uint32_t x) { return x ^ Rotl(x, 15) ^ Rotl(x, 23); }

// T_j rotated left by j mod 32, as each round adds it.
struct RoundConstants {
  uint32_t t[64];
};
constexpr RoundConstants MakeRoundConstants() {
  RoundConstants c{};
  for (int j = 0; j < 64; ++j) {
    const uint32_t t = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
    const int n = j % 32;
    c.t[j] = n == 0 ? t : (t << n) | (t >> (32 - n));
  }
  return c;
}
constexpr RoundConstants kRoundConstants = MakeRoundConstants();

// Round j with W_j and W'_j. Instead of moving all eight words, the caller rotates their roles:
// only B, D, F and H change here (D and H become the new A and E).
template <int j>
SM3_INLINE void Round(uint32_t a, uint32_t& b, uint32_t c, uint32_t& d, uint32_t e, uint32_t& f, uint32_t g,
                      uint32_t& h, uint32_t wj, uint32_t w1j) {
  const uint32_t a12 = Rotl(a, 12);
  const uint32_t ss1 = Rotl(Pinned(a12 + kRoundConstants.t[j]) + e, 7);
  const uint32_t ss2 = ss1 ^ a12;
  const uint32_t ff = j < 16 ? a ^ b ^ c : (a & b) | ((a | b) & c);
  // F ^ G first: E arrives last.
  const uint32_t gg = j < 16 ? e ^ Pinned(f ^ g) : ((f ^ g) & e) ^ g;
  d = Pinned(Pinned(d + w1j) + ff) + ss2;
  h = P0(Pinned(gg + Pinned(h + wj)) + ss1);
  b = Rotl(b, 9);
  f = Rotl(f, 19);
}

// Words supplies the message words: `words.template Group<k>()` runs before rounds 4k to 4k + 3,
// `words.template At<j>(wj, w1j)` gives W_j and W'_j.
template <int j, class Words>
SM3_INLINE void Step(uint32_t a, uint32_t& b, uint32_t c, uint32_t& d, uint32_t e, uint32_t& f, uint32_t g, uint32_t& h,
                     Words& words) {
  uint32_t wj, w1j;
  words.template At<j>(wj, w1j);
  Round<j>(a, b, c, d, e, f, g, h, wj, w1j);
}

template <int k, class Words>
SM3_INLINE void FourRounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t& f, uint32_t& g,
                           uint32_t& h, Words& words) {
  words.template Group<k>();
  Step<4 * k>(a, b, c, d, e, f, g, h, words);
  Step<4 * k + 1>(d, a, b, c, h, e, f, g, words);
  Step<4 * k + 2>(c, d, a, b, g, h, e, f, words);
  Step<4 * k + 3>(b, c, d, a, f, g, h, e, words);
}

template <class Words, int... k>
SM3_INLINE void AllRounds(uint32_t* v, Words& words, std::integer_sequence<int, k...>) {
  uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
  (FourRounds<k>(a, b, c, d, e, f, g, h, words), ...);
  v[0] ^= a, v[1] ^= b, v[2] ^= c, v[3] ^= d, v[4] ^= e, v[5] ^= f, v[6] ^= g, v[7] ^= h;
}

// One block into V with the words of `words`.
template <class Words>
SM3_INLINE void CompressBlock(uint32_t* v, Words& words) {
  AllRounds(v, words, std::make_integer_sequence<int, 16>());
}

}  // namespace
}  // namespace gm::sm3
