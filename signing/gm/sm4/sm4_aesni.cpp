// SM4 with the S-box computed by AES-NI: SM4's S-box and AES's share the inversion in GF(2^8) up
// to an isomorphism of fields and affine maps. The maps are applied as two 4-bit table lookups
// each (byte shuffles); the last round of AES supplies the inversion. Constant time.
#include "signing/gm/sm4/sm4_engine.h"
#include "signing/gm/sm4/sm4_x86_avx2.h"

namespace {

struct AesniSbox {
  static __m256i Nibbles(__m256i x, __m256i low, __m256i high) {
    const __m256i mask = _mm256_set1_epi8(0x0f);
    return _mm256_xor_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(x, mask)),
                            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), mask)));
  }
  static __m256i Apply(__m256i x) {
    // SM4's input affine map carried into the AES field.
    const __m256i intoLow = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0x3e, 0xb2, 0x0e, 0x82, 0xbb, 0x37, 0x8b, 0x07, 0xa1, 0x2d, 0x91, 0x1d, 0x24, 0xa8, 0x14, 0x98));
    const __m256i intoHigh = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0x00, 0xdc, 0x2e, 0xf2, 0xc5, 0x19, 0xeb, 0x37, 0x08, 0xd4, 0x26, 0xfa, 0xcd, 0x11, 0xe3, 0x3f));
    // Undoes AES's own affine map, then maps back with SM4's output affine map.
    const __m256i backLow = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0x6c, 0xd4, 0xa6, 0x1e, 0x52, 0xea, 0x98, 0x20, 0x0b, 0xb3, 0xc1, 0x79, 0x35, 0x8d, 0xff, 0x47));
    const __m256i backHigh = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0x00, 0xe0, 0x50, 0xb0, 0x9d, 0x7d, 0xcd, 0x2d, 0xc0, 0x20, 0x90, 0x70, 0x5d, 0xbd, 0x0d, 0xed));
    // AESENCLAST shifts the rows after its S-box; shifting them back beforehand cancels that.
    const __m256i unshiftRows =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3));
    const __m256i y = _mm256_shuffle_epi8(Nibbles(x, intoLow, intoHigh), unshiftRows);
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_aesenclast_si128(_mm256_castsi256_si128(y), zero);
    const __m128i high = _mm_aesenclast_si128(_mm256_extracti128_si256(y, 1), zero);
    return Nibbles(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), backLow, backHigh);
  }
};

}  // namespace

namespace gm::sm4 {

void CryptBlocksAesniAvx2(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t count) {
  CryptBlocksAvx2<AesniSbox>(roundKeys, in, out, count);
}

}  // namespace gm::sm4
