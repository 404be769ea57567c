// SM3 with the message expanded in SSE registers rotated by AVX-512VL, and the rounds rotating
// with BMI2.
#include "signing/gm/sm3/sm3_engine.h"
#include "signing/gm/sm3/sm3_x86.h"

namespace {

struct NativeRotate {
  template <int n>
  static SM3_INLINE __m128i Left(__m128i x) {
    return _mm_rol_epi32(x, n);
  }
};

}  // namespace

namespace gm::sm3 {

void CompressAvx512(uint32_t* v, const uint8_t* blocks, size_t count) {
  CompressVector<NativeRotate>(v, blocks, count);
}

}  // namespace gm::sm3
