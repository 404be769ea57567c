#pragma once
// SM4 on eight blocks at once in AVX2 registers, shared by the AES-NI and GFNI forms, which differ
// only in how they compute the S-box. Each of the four 256-bit registers holds one word position
// of all eight blocks (blocks 0-3 in the low half, 4-7 in the high half), so every operation of
// a round serves eight blocks. Included only by files compiled for AVX2; everything here has
// internal linkage so that no code for these instruction sets leaks into other files.
#include <immintrin.h>
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

inline __m256i RotateLeft(__m256i x, int bits) {
  return _mm256_or_si256(_mm256_slli_epi32(x, bits), _mm256_srli_epi32(x, 32 - bits));
}

// L(B) = B ^ (B <<< 2) ^ (B <<< 10) ^ (B <<< 18) ^ (B <<< 24)
//      = B ^ (B <<< 24) ^ ((B ^ (B <<< 8) ^ (B <<< 16)) <<< 2), the byte rotations as shuffles.
inline __m256i LinearL(__m256i b) {
  const __m256i rot8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5, 6,
                                        11, 8, 9, 10, 15, 12, 13, 14);
  const __m256i rot16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5,
                                         10, 11, 8, 9, 14, 15, 12, 13);
  const __m256i rot24 = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5, 6, 7, 4,
                                         9, 10, 11, 8, 13, 14, 15, 12);
  const __m256i inner =
      _mm256_xor_si256(b, _mm256_xor_si256(_mm256_shuffle_epi8(b, rot8), _mm256_shuffle_epi8(b, rot16)));
  return _mm256_xor_si256(_mm256_xor_si256(b, _mm256_shuffle_epi8(b, rot24)), RotateLeft(inner, 2));
}

// Words of four blocks per half (rows) to word positions (columns), and back: a 4x4 transpose
// inside each 128-bit half.
inline void Transpose(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpackhi_epi32(a, b);
  const __m256i t2 = _mm256_unpacklo_epi32(c, d), t3 = _mm256_unpackhi_epi32(c, d);
  a = _mm256_unpacklo_epi64(t0, t2), b = _mm256_unpackhi_epi64(t0, t2);
  c = _mm256_unpacklo_epi64(t1, t3), d = _mm256_unpackhi_epi64(t1, t3);
}

inline __m256i LoadTwo(const uint8_t* low, const uint8_t* high, __m256i swap) {
  const __m256i x =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
  return _mm256_shuffle_epi8(x, swap);
}

inline void StoreTwo(uint8_t* low, uint8_t* high, __m256i x, __m256i swap) {
  x = _mm256_shuffle_epi8(x, swap);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(x));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(x, 1));
}

// One round on every set: x0 ^= T(x1 ^ x2 ^ x3 ^ rk).
template <class Sbox, int kSets>
inline void Round(__m256i (&x0)[kSets], const __m256i (&x1)[kSets], const __m256i (&x2)[kSets],
                  const __m256i (&x3)[kSets], uint32_t rk) {
  const __m256i key = _mm256_set1_epi32(static_cast<int>(rk));
  for (int s = 0; s < kSets; ++s) {
    const __m256i w = _mm256_xor_si256(_mm256_xor_si256(x1[s], x2[s]), _mm256_xor_si256(x3[s], key));
    x0[s] = _mm256_xor_si256(x0[s], LinearL(Sbox::Apply(w)));
  }
}

// 8 * kSets blocks from `in` to `out` (which may be `in`). Several independent sets of eight
// keep the processor busy while each waits on the latency of its own round.
template <class Sbox, int kSets>
inline void CryptBatch(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
  const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                        11, 10, 9, 8, 15, 14, 13, 12);
  __m256i x0[kSets], x1[kSets], x2[kSets], x3[kSets];
  for (int s = 0; s < kSets; ++s) {
    const uint8_t* p = in + 128 * s;
    x0[s] = LoadTwo(p, p + 64, swap), x1[s] = LoadTwo(p + 16, p + 80, swap);
    x2[s] = LoadTwo(p + 32, p + 96, swap), x3[s] = LoadTwo(p + 48, p + 112, swap);
    Transpose(x0[s], x1[s], x2[s], x3[s]);
  }
  for (int i = 0; i < 32; i += 4) {
    Round<Sbox>(x0, x1, x2, x3, rk[i]);
    Round<Sbox>(x1, x2, x3, x0, rk[i + 1]);
    Round<Sbox>(x2, x3, x0, x1, rk[i + 2]);
    Round<Sbox>(x3, x0, x1, x2, rk[i + 3]);
  }
  // The output is X35, X34, X33, X32.
  for (int s = 0; s < kSets; ++s) {
    uint8_t* p = out + 128 * s;
    Transpose(x3[s], x2[s], x1[s], x0[s]);
    StoreTwo(p, p + 64, x3[s], swap), StoreTwo(p + 16, p + 80, x2[s], swap);
    StoreTwo(p + 32, p + 96, x1[s], swap), StoreTwo(p + 48, p + 112, x0[s], swap);
  }
}

template <class Sbox>
inline void CryptBlocksAvx2(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t count) {
  for (; count >= 16; count -= 16, in += 256, out += 256) CryptBatch<Sbox, 2>(rk, in, out);
  for (; count >= 8; count -= 8, in += 128, out += 128) CryptBatch<Sbox, 1>(rk, in, out);
  if (count > 0) {
    // The last few blocks through a whole batch.
    uint8_t batch[128] = {};
    std::memcpy(batch, in, count * 16);
    CryptBatch<Sbox, 1>(rk, batch, batch);
    std::memcpy(out, batch, count * 16);
    OPENSSL_cleanse(batch, sizeof batch);
  }
}

}  // namespace
