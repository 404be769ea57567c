// SM4 with the S-box computed by GFNI: S(x) = A·x^-1 + c in SM4's field, which an isomorphism
// carries into the AES field that the affine-inverse instruction works in. Two instructions per
// thirty-two S-boxes, in constant time.
#include "signing/gm/sm4/sm4_engine.h"
#include "signing/gm/sm4/sm4_x86_avx2.h"

namespace {

struct GfniSbox {
  static __m256i Apply(__m256i x) {
    // Into the AES field (with SM4's first affine map folded in), then inversion and the
    // map back with SM4's second affine map folded in.
    const __m256i into = _mm256_set1_epi64x(0x4c287db91a22505dLL);
    const __m256i back = _mm256_set1_epi64x(static_cast<long long>(0xf3ab34a974a6b589ULL));
    return _mm256_gf2p8affineinv_epi64_epi8(_mm256_gf2p8affine_epi64_epi8(x, into, 0x3e), back, 0xd3);
  }
};

}  // namespace

namespace gm::sm4 {

void CryptBlocksGfniAvx2(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t count) {
  CryptBlocksAvx2<GfniSbox>(roundKeys, in, out, count);
}

}  // namespace gm::sm4
