// SM3 with the message expanded in SSE registers (VEX-encoded) and the rounds rotating with BMI2.
#include "signing/gm/sm3/sm3_engine.h"
#include "signing/gm/sm3/sm3_x86.h"

namespace {

struct ShiftRotate {
  template <int n>
  static SM3_INLINE __m128i Left(__m128i x) {
    return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
  }
};

}  // namespace

namespace gm::sm3 {

void CompressAvx2(uint32_t* v, const uint8_t* blocks, size_t count) { CompressVector<ShiftRotate>(v, blocks, count); }

}  // namespace gm::sm3
