#pragma once
// Arithmetic modulo the SM2 prime p = 2^256 - 2^224 - 2^96 + 2^64 - 1 on four 64-bit limbs, least
// significant first. Elements are kept in Montgomery form (x stands for x·2^256 mod p) and always
// below p. No branch and no memory index depends on an element's value (FromInteger, which checks
// a public input, excepted).
//
// p ≡ -1 (mod 2^64), so each step of the Montgomery reduction takes the lowest limb itself as its
// multiplier, and p's form turns the multiple of p it adds into shifts and subtractions.
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gm::sm2p256 {

struct Fe {
  uint64_t v[4];
};

#define SM2P256_INLINE inline __attribute__((always_inline))
#define SM2P256_UNROLL _Pragma("GCC unroll 4")

namespace field {

using u128 = unsigned __int128;

inline constexpr uint64_t kP[4] = {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF};

// Keeps the compiler from turning arithmetic on a mask back into a branch.
SM2P256_INLINE uint64_t Opaque(uint64_t x) {
  __asm__("" : "+r"(x));
  return x;
}

#if defined(__x86_64__)
SM2P256_INLINE uint64_t Adc(uint64_t a, uint64_t b, uint64_t& carry) {
  unsigned long long r;
  carry = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &r);
  return r;
}

SM2P256_INLINE uint64_t Sbb(uint64_t a, uint64_t b, uint64_t& borrow) {
  unsigned long long r;
  borrow = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &r);
  return r;
}
#else
SM2P256_INLINE uint64_t Adc(uint64_t a, uint64_t b, uint64_t& carry) {
  const u128 s = static_cast<u128>(a) + b + carry;
  carry = static_cast<uint64_t>(s >> 64);
  return static_cast<uint64_t>(s);
}

SM2P256_INLINE uint64_t Sbb(uint64_t a, uint64_t b, uint64_t& borrow) {
  const u128 d = static_cast<u128>(a) - b - borrow;
  borrow = static_cast<uint64_t>(d >> 64) & 1;
  return static_cast<uint64_t>(d);
}
#endif

// All ones when x is zero, else zero.
SM2P256_INLINE uint64_t ZeroMask(uint64_t x) { return Opaque(((x | (0 - x)) >> 63) - 1); }

// r = s - p when s + 2^256·carry >= p, else s: s + 2^256·carry below 2p.
SM2P256_INLINE void SubtractPIfAbove(uint64_t r[4], const uint64_t s[4], uint64_t carry) {
  uint64_t d[4], borrow = 0;
  SM2P256_UNROLL
  for (int i = 0; i < 4; ++i) d[i] = Sbb(s[i], kP[i], borrow);
  // Keep s when it was below p: a borrow not paid by the carry.
  const uint64_t keep = Opaque(0 - (borrow & (carry ^ 1)));
  SM2P256_UNROLL
  for (int i = 0; i < 4; ++i) r[i] = (s[i] & keep) | (d[i] & ~keep);
}

// (t + M·p) / 2^512 for the M that makes it exact, from the 512-bit t = a·b with a, b below p:
// below 2p, then reduced below p.
SM2P256_INLINE void Reduce(Fe& r, const uint64_t t[8]) {
  uint64_t u0 = t[0], u1 = t[1], u2 = t[2], u3 = t[3];
  SM2P256_UNROLL
  for (int round = 0; round < 4; ++round) {
    // u = (u + m·p) / 2^64 = (u >> 64) + m·(2^192 - 2^160 - 2^32 + 1) with m = u0.
    const uint64_t m = u0, lo = m << 32, hi = m >> 32;
    uint64_t borrow = 0;
    const uint64_t q0 = Sbb(m, lo, borrow);
    const uint64_t q1 = Sbb(0, hi, borrow);
    const uint64_t q2 = Sbb(0, lo, borrow);
    const uint64_t q3 = Sbb(m, hi, borrow);
    uint64_t carry = 0;
    u0 = Adc(u1, q0, carry);
    u1 = Adc(u2, q1, carry);
    u2 = Adc(u3, q2, carry);
    u3 = q3 + carry;
  }
  uint64_t s[4], carry = 0;
  s[0] = Adc(u0, t[4], carry);
  s[1] = Adc(u1, t[5], carry);
  s[2] = Adc(u2, t[6], carry);
  s[3] = Adc(u3, t[7], carry);
  SubtractPIfAbove(r.v, s, carry);
}

// Column by column: each product of the column added into a 192-bit accumulator.
SM2P256_INLINE void MulAdd(u128& acc, uint64_t& top, uint64_t a, uint64_t b) {
  const u128 p = static_cast<u128>(a) * b;
  acc += p;
  top += acc < p;
}

// The accumulator's low limb out, the rest moved down.
SM2P256_INLINE uint64_t Shift(u128& acc, uint64_t& top) {
  const uint64_t low = static_cast<uint64_t>(acc);
  acc = (acc >> 64) | (static_cast<u128>(top) << 64);
  top = 0;
  return low;
}

}  // namespace field

SM2P256_INLINE void Add(Fe& r, const Fe& a, const Fe& b) {
  uint64_t s[4], carry = 0;
  SM2P256_UNROLL
  for (int i = 0; i < 4; ++i) s[i] = field::Adc(a.v[i], b.v[i], carry);
  field::SubtractPIfAbove(r.v, s, carry);
}

SM2P256_INLINE void Sub(Fe& r, const Fe& a, const Fe& b) {
  uint64_t d[4], borrow = 0;
  SM2P256_UNROLL
  for (int i = 0; i < 4; ++i) d[i] = field::Sbb(a.v[i], b.v[i], borrow);
  const uint64_t mask = field::Opaque(0 - borrow);
  uint64_t carry = 0;
  SM2P256_UNROLL
  for (int i = 0; i < 4; ++i) r.v[i] = field::Adc(d[i], field::kP[i] & mask, carry);
}

SM2P256_INLINE void Neg(Fe& r, const Fe& a) { Sub(r, Fe{}, a); }

SM2P256_INLINE void Mul(Fe& r, const Fe& x, const Fe& y) {
  using field::MulAdd;
  using field::Shift;
  const uint64_t* a = x.v;
  const uint64_t* b = y.v;
  uint64_t t[8], top = 0;
  field::u128 acc = 0;
  MulAdd(acc, top, a[0], b[0]);
  t[0] = Shift(acc, top);
  MulAdd(acc, top, a[0], b[1]), MulAdd(acc, top, a[1], b[0]);
  t[1] = Shift(acc, top);
  MulAdd(acc, top, a[0], b[2]), MulAdd(acc, top, a[1], b[1]), MulAdd(acc, top, a[2], b[0]);
  t[2] = Shift(acc, top);
  MulAdd(acc, top, a[0], b[3]), MulAdd(acc, top, a[1], b[2]), MulAdd(acc, top, a[2], b[1]),
      MulAdd(acc, top, a[3], b[0]);
  t[3] = Shift(acc, top);
  MulAdd(acc, top, a[1], b[3]), MulAdd(acc, top, a[2], b[2]), MulAdd(acc, top, a[3], b[1]);
  t[4] = Shift(acc, top);
  MulAdd(acc, top, a[2], b[3]), MulAdd(acc, top, a[3], b[2]);
  t[5] = Shift(acc, top);
  MulAdd(acc, top, a[3], b[3]);
  t[6] = static_cast<uint64_t>(acc);
  t[7] = static_cast<uint64_t>(acc >> 64);
  field::Reduce(r, t);
}

SM2P256_INLINE void Sqr(Fe& r, const Fe& x) {
  using field::MulAdd;
  using field::Shift;
  const uint64_t* a = x.v;
  uint64_t t[8], top = 0;
  field::u128 acc = 0;
  // As Mul, each product a_i·a_j with i ≠ j taken once and added twice.
  auto twice = [&](uint64_t u, uint64_t v) {
    const field::u128 p = static_cast<field::u128>(u) * v;
    acc += p;
    top += acc < p;
    acc += p;
    top += acc < p;
  };
  MulAdd(acc, top, a[0], a[0]);
  t[0] = Shift(acc, top);
  twice(a[0], a[1]);
  t[1] = Shift(acc, top);
  twice(a[0], a[2]), MulAdd(acc, top, a[1], a[1]);
  t[2] = Shift(acc, top);
  twice(a[0], a[3]), twice(a[1], a[2]);
  t[3] = Shift(acc, top);
  twice(a[1], a[3]), MulAdd(acc, top, a[2], a[2]);
  t[4] = Shift(acc, top);
  twice(a[2], a[3]);
  t[5] = Shift(acc, top);
  MulAdd(acc, top, a[3], a[3]);
  t[6] = static_cast<uint64_t>(acc);
  t[7] = static_cast<uint64_t>(acc >> 64);
  field::Reduce(r, t);
}

// r = a^(2^n).
inline void SqrTimes(Fe& r, const Fe& a, int n) {
  Sqr(r, a);
  for (int i = 1; i < n; ++i) Sqr(r, r);
}

// All ones when a is zero, else zero.
SM2P256_INLINE uint64_t IsZero(const Fe& a) { return field::ZeroMask(a.v[0] | a.v[1] | a.v[2] | a.v[3]); }

SM2P256_INLINE uint64_t Equal(const Fe& a, const Fe& b) {
  return field::ZeroMask((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3]));
}

// r = a where mask is all ones, r unchanged where it is zero.
SM2P256_INLINE void Assign(Fe& r, const Fe& a, uint64_t mask) {
  SM2P256_UNROLL
  for (int i = 0; i < 4; ++i) r.v[i] = (a.v[i] & mask) | (r.v[i] & ~mask);
}

// r = a^(p-2) = 1/a (0 for 0), by a fixed chain of 256 squarings and 15 multiplications.
inline void Invert(Fe& r, const Fe& a) {
  // p - 2 = FFFFFFFE FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 00000000 FFFFFFFF FFFFFFFD; x_k = a^(2^k - 1).
  Fe x2, x3, x6, x12, x24, x30, x31, x32, t;
  Sqr(x2, a), Mul(x2, x2, a);
  Sqr(x3, x2), Mul(x3, x3, a);
  SqrTimes(x6, x3, 3), Mul(x6, x6, x3);
  SqrTimes(x12, x6, 6), Mul(x12, x12, x6);
  SqrTimes(x24, x12, 12), Mul(x24, x24, x12);
  SqrTimes(x30, x24, 6), Mul(x30, x30, x6);
  Sqr(x31, x30), Mul(x31, x31, a);
  Sqr(x32, x31), Mul(x32, x32, a);
  Sqr(t, x31);                                                     // 31 ones and a zero
  for (int i = 0; i < 4; ++i) SqrTimes(t, t, 32), Mul(t, t, x32);  // 128 ones
  SqrTimes(t, t, 32);                                              // 32 zeros
  SqrTimes(t, t, 32), Mul(t, t, x32);
  SqrTimes(t, t, 30), Mul(t, t, x30);
  SqrTimes(t, t, 2), Mul(r, t, a);  // 01
}

// The element 1 (2^256 mod p), 2^512 mod p, and a value into and out of Montgomery form.
inline constexpr Fe kOne = {{1, 0x00000000FFFFFFFF, 0, 0x0000000100000000}};
inline constexpr Fe kR2 = {{0x0000000200000003, 0x00000002FFFFFFFF, 0x0000000100000001, 0x0000000400000002}};

// From a 256-bit integer: false (r unchanged) unless it is below p.
inline bool FromInteger(Fe& r, const uint64_t x[4]) {
  uint64_t borrow = 0;
  SM2P256_UNROLL
  for (int i = 0; i < 4; ++i) field::Sbb(x[i], field::kP[i], borrow);
  if (!borrow) return false;
  Fe plain;
  SM2P256_UNROLL
  for (int i = 0; i < 4; ++i) plain.v[i] = x[i];
  Mul(r, plain, kR2);
  return true;
}

inline void ToInteger(uint64_t x[4], const Fe& a) {
  const uint64_t t[8] = {a.v[0], a.v[1], a.v[2], a.v[3], 0, 0, 0, 0};
  Fe r;
  field::Reduce(r, t);
  SM2P256_UNROLL
  for (int i = 0; i < 4; ++i) x[i] = r.v[i];
}

}  // namespace gm::sm2p256
