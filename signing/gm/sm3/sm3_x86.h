#pragma once
// The x86 forms of SM3: the message words expanded four at a time in SSE registers, interleaved
// with the rounds (step k, run before rounds 4k to 4k + 3, makes W_(16+4k) to W_(19+4k), which
// round 4k + 12 needs first). Rotate supplies the vector rotation. Include only from a source
// compiled for the instructions it uses.
#include <immintrin.h>

#include "signing/gm/sm3/sm3_rounds.h"

namespace gm::sm3 {
namespace {

template <class Rotate>
class VectorWords {
 public:
  explicit VectorWords(const uint8_t* block) {
    const __m128i bswap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    x0_ = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), bswap);
    x1_ = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16)), bswap);
    x2_ = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32)), bswap);
    x3_ = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48)), bswap);
    Store(w_, x0_), Store(w_ + 4, x1_), Store(w_ + 8, x2_), Store(w_ + 12, x3_);
    Store(w1_, _mm_xor_si128(x0_, x1_)), Store(w1_ + 4, _mm_xor_si128(x1_, x2_));
    Store(w1_ + 8, _mm_xor_si128(x2_, x3_));
  }

  template <int k>
  SM3_INLINE void Group() {
    if constexpr (k < 13) Expand(16 + 4 * k);
  }

  template <int j>
  SM3_INLINE void At(uint32_t& wj, uint32_t& w1j) const {
    wj = w_[j];
    w1j = w1_[j];
  }

 private:
  static SM3_INLINE void Store(uint32_t* to, __m128i x) { _mm_store_si128(reinterpret_cast<__m128i*>(to), x); }
  static SM3_INLINE __m128i P1(__m128i x) {
    return _mm_xor_si128(x, _mm_xor_si128(Rotate::template Left<15>(x), Rotate::template Left<23>(x)));
  }

  // W_j to W_(j+3) from x0..x3 = W_(j-16) to W_(j-1); then W'_(j-4) to W'_(j-1).
  SM3_INLINE void Expand(int j) {
    // W_(j-16) ^ W_(j-9) ^ (W_(j-3) <<< 15): the last lane lacks W_j, which is being made.
    __m128i x = _mm_xor_si128(x0_, _mm_alignr_epi8(x2_, x1_, 12));
    x = _mm_xor_si128(x, Rotate::template Left<15>(_mm_srli_si128(x3_, 4)));
    __m128i n = _mm_xor_si128(P1(x), Rotate::template Left<7>(_mm_alignr_epi8(x1_, x0_, 12)));
    n = _mm_xor_si128(n, _mm_alignr_epi8(x3_, x2_, 8));
    // P1 is linear: the last lane takes P1(W_j <<< 15) once W_j is known.
    n = _mm_xor_si128(n, P1(Rotate::template Left<15>(_mm_slli_si128(n, 12))));
    Store(w_ + j, n);
    Store(w1_ + j - 4, _mm_xor_si128(x3_, n));
    x0_ = x1_, x1_ = x2_, x2_ = x3_, x3_ = n;
  }

  __m128i x0_, x1_, x2_, x3_;
  alignas(16) uint32_t w_[68];
  alignas(16) uint32_t w1_[64];
};

template <class Rotate>
void CompressVector(uint32_t* v, const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += 64) {
    VectorWords<Rotate> words(blocks);
    CompressBlock(v, words);
  }
}

}  // namespace
}  // namespace gm::sm3
