// Base64 with AVX2: 24 bytes to 32 characters and back per step.
#include <immintrin.h>

#include "platform/base64_engine.h"

namespace base64 {

size_t EncodeAvx2(const uint8_t* in, size_t length, char* out) {
  // Each 3-byte group b0 b1 b2 into a 32-bit lane as the bytes b1 b0 b2 b1: its low half is b0 b1
  // and its high half b1 b2, both big-endian, so that 16-bit shifts can cut the four 6-bit values.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // Added to each value by its range: 13 for A-Z, 0 for a-z, 1 to 10 for 0-9, 11 for +, 12 for /.
  const __m256i offsets = _mm256_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0,  //
                                           71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
  size_t i = 0;
  // Each step reads 28 bytes (two 16-byte loads 12 apart) and takes 24.
  for (; i + 28 <= length; i += 24, out += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
    const __m256i x = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
    // The first and third values: their bits, moved to the low bytes of their halves.
    const __m256i first =
        _mm256_mulhi_epu16(_mm256_and_si256(x, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
    // The second and fourth: moved to the high bytes.
    const __m256i second =
        _mm256_mullo_epi16(_mm256_and_si256(x, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(first, second);
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
  }
  return i;
}

size_t DecodeAvx2(const char* in, size_t length, uint8_t* out) {
  // A character is in the alphabet when the classes of its high nibble and of its low nibble
  // share no bit. High nibbles: 2 (+ /) class 1, 3 (digits) 2, 4 and 6 (letters from A and a) 4,
  // 5 and 7 (letters to Z and z) 8, all others 16. Each low nibble lists the classes it does
  // not complete, and 16.
  const __m256i highClass = _mm256_setr_epi8(16, 16, 1, 2, 4, 8, 4, 8, 16, 16, 16, 16, 16, 16, 16, 16,  //
                                             16, 16, 1, 2, 4, 8, 4, 8, 16, 16, 16, 16, 16, 16, 16, 16);
  const __m256i lowInvalid = _mm256_setr_epi8(21, 17, 17, 17, 17, 17, 17, 17, 17, 17, 19, 26, 27, 27, 27, 26,  //
                                              21, 17, 17, 17, 17, 17, 17, 17, 17, 17, 19, 26, 27, 27, 27, 26);
  // Added to a character by its high nibble to give its value; "/" looks up place 1.
  const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                          0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  // Four values in a 32-bit lane to their 24 bits, then those as three bytes, first byte first.
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 32 <= length; i += 32, out += 24) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(x, 4), nibble);
    const __m256i invalid = _mm256_and_si256(_mm256_shuffle_epi8(highClass, high),
                                             _mm256_shuffle_epi8(lowInvalid, _mm256_and_si256(x, nibble)));
    if (!_mm256_testz_si256(invalid, invalid)) break;
    const __m256i slash = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('/'));
    const __m256i values = _mm256_add_epi8(x, _mm256_shuffle_epi8(shifts, _mm256_add_epi8(high, slash)));
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, pack), lanes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
  }
  return i;
}

}  // namespace base64
