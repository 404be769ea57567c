#include "signing/gm/sm2/sm2p256.h"

#include <array>
#include <memory>
#include <vector>

namespace gm::sm2p256 {
namespace {

using field::Opaque;

constexpr uint64_t kN[4] = {0x53BBF40939D54123, 0x7203DF6B21C6052B, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF};

constexpr uint8_t kB[32] = {0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E,
                            0x4B, 0xCF, 0x65, 0x09, 0xA7, 0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB,
                            0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93};
constexpr uint8_t kGx[32] = {0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04,
                             0x46, 0x6A, 0x39, 0xC9, 0x94, 0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66,
                             0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7};
constexpr uint8_t kGy[32] = {0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE,
                             0xE3, 0x6B, 0x69, 0x21, 0x53, 0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A,
                             0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};

// The fixed-base comb: scalars are cut into 64 windows of 4 bits, recoded to digits in [-8, 8]
// plus a last carry; window i looks up |d|·16^i·G.
constexpr int kCombBits = 4;
constexpr int kCombWindows = 64;
constexpr int kCombEntries = 8;
// Other points: windows of 5 bits, digits in [-16, 16], the multiples 1..16 of the point.
constexpr int kWindowBits = 5;
constexpr int kWindows = 52;  // 260 bits: the last window takes bit 255 and the carry
constexpr int kWindowEntries = 16;

Fe FromBytes(const uint8_t bytes[32]) {
  uint64_t limbs[4];
  LimbsFromBytes(limbs, bytes);
  Fe r{};
  FromInteger(r, limbs);
  return r;
}

struct Constants {
  Fe b = FromBytes(kB);
  Affine g = {FromBytes(kGx), FromBytes(kGy)};
};

const Constants& Curve() {
  static const Constants constants;
  return constants;
}

// ---- point formulas (a = -3) ----

// The difference of the x coordinates and of the y coordinates that an addition saw: both zero
// for p = q, only the first for p = -q.
struct AddCase {
  uint64_t hZero, rZero;
};

void DoubleCore(Jacobian& r, const Jacobian& p) {
  Fe delta, gamma, beta, alpha, t, u;
  Sqr(delta, p.z);
  Sqr(gamma, p.y);
  Mul(beta, p.x, gamma);
  Sub(t, p.x, delta);
  Add(u, p.x, delta);
  Mul(alpha, t, u);
  Add(t, alpha, alpha);
  Add(alpha, alpha, t);  // 3(x - delta)(x + delta)
  Add(t, p.y, p.z);
  Sqr(t, t);
  Sub(t, t, gamma);
  Sub(r.z, t, delta);  // (y + z)^2 - gamma - delta = 2yz
  Add(beta, beta, beta);
  Add(beta, beta, beta);  // 4 beta
  Sqr(t, alpha);
  Add(u, beta, beta);
  Sub(r.x, t, u);  // alpha^2 - 8 beta
  Sub(t, beta, r.x);
  Mul(t, alpha, t);
  Sqr(gamma, gamma);
  Add(gamma, gamma, gamma);
  Add(gamma, gamma, gamma);
  Add(gamma, gamma, gamma);  // 8 gamma^2
  Sub(r.y, t, gamma);
}

// The end of both additions: x3 = r^2 - J - 2V, y3 = r·(V - x3) - 2·S1·J.
void FinishAddition(Jacobian& r, const Fe& rr, const Fe& j, const Fe& v, const Fe& s1) {
  Fe t, u;
  Sqr(t, rr);
  Sub(t, t, j);
  Sub(t, t, v);
  Sub(r.x, t, v);
  Sub(t, v, r.x);
  Mul(t, rr, t);
  Mul(u, s1, j);
  Add(u, u, u);
  Sub(r.y, t, u);
}

// p + q for p, q not at infinity and p ≠ ±q.
AddCase AddCore(Jacobian& r, const Jacobian& p, const Jacobian& q) {
  Fe z1z1, z2z2, u1, u2, s1, s2, h, i, j, rr, v, t;
  Sqr(z1z1, p.z);
  Sqr(z2z2, q.z);
  Mul(u1, p.x, z2z2);
  Mul(u2, q.x, z1z1);
  Mul(s1, p.y, q.z);
  Mul(s1, s1, z2z2);
  Mul(s2, q.y, p.z);
  Mul(s2, s2, z1z1);
  Sub(h, u2, u1);
  Sub(rr, s2, s1);
  const AddCase c = {IsZero(h), IsZero(rr)};
  Add(i, h, h);
  Sqr(i, i);
  Mul(j, h, i);
  Add(rr, rr, rr);
  Mul(v, u1, i);
  Add(t, p.z, q.z);
  Sqr(t, t);
  Sub(t, t, z1z1);
  Sub(t, t, z2z2);
  Mul(r.z, t, h);
  FinishAddition(r, rr, j, v, s1);
  return c;
}

// p + q for q affine, p not at infinity and p ≠ ±q.
AddCase AddMixedCore(Jacobian& r, const Jacobian& p, const Affine& q) {
  Fe z1z1, u2, s2, h, hh, i, j, rr, v, t;
  Sqr(z1z1, p.z);
  Mul(u2, q.x, z1z1);
  Mul(s2, q.y, p.z);
  Mul(s2, s2, z1z1);
  Sub(h, u2, p.x);
  Sub(rr, s2, p.y);
  const AddCase c = {IsZero(h), IsZero(rr)};
  Sqr(hh, h);
  Add(i, hh, hh);
  Add(i, i, i);
  Mul(j, h, i);
  Add(rr, rr, rr);
  Mul(v, p.x, i);
  Add(t, p.z, h);
  Sqr(t, t);
  Sub(t, t, z1z1);
  Sub(r.z, t, hh);
  FinishAddition(r, rr, j, v, p.y);
  return c;
}

void Assign(Jacobian& r, const Jacobian& a, uint64_t mask) {
  Assign(r.x, a.x, mask);
  Assign(r.y, a.y, mask);
  Assign(r.z, a.z, mask);
}

// The sums of the secret paths, where p = ±q cannot occur (see MulBaseSecret and MulSecret):
// r = p + q, or q when p is at infinity, or p when `use` is zero.
void AddSecret(Jacobian& r, const Jacobian& p, const Jacobian& q, uint64_t use) {
  Jacobian sum;
  AddCore(sum, p, q);
  Assign(sum, q, IsZero(p.z));
  Assign(sum, p, ~use);
  r = sum;
}

void AddMixedSecret(Jacobian& r, const Jacobian& p, const Affine& q, uint64_t use) {
  Jacobian sum;
  AddMixedCore(sum, p, q);
  Assign(sum, Jacobian{q.x, q.y, kOne}, IsZero(p.z));
  Assign(sum, p, ~use);
  r = sum;
}

// r = p + q from the core's sum, in variable time: p = q doubles, p = -q gives infinity.
void SettlePublic(Jacobian& r, const Jacobian& p, const Jacobian& sum, AddCase c) {
  if (!c.hZero) {
    r = sum;
  } else if (c.rZero) {
    Double(r, p);
  } else {
    r = Jacobian{};
  }
}

void AddMixedPublic(Jacobian& r, const Jacobian& p, const Affine& q) {
  if (IsZero(p.z)) {
    r = ToJacobian(q);
    return;
  }
  Jacobian sum;
  SettlePublic(r, p, sum, AddMixedCore(sum, p, q));
}

// ---- scalars ----

uint64_t Bits(const Scalar& k, int at, int count) {
  const int limb = at / 64, shift = at % 64;
  if (limb >= 4) return 0;
  uint64_t v = k.v[limb] >> shift;
  if (shift + count > 64 && limb + 1 < 4) v |= k.v[limb + 1] << (64 - shift);
  return v & ((uint64_t{1} << count) - 1);
}

// k = Σ digits[i]·2^(width·i) with digits in [-2^(width-1), 2^(width-1)]: each window's value
// plus the carry from below, less 2^width (carrying one up) from 2^(width-1) on. No branch.
// digits[windows] receives the last carry.
void Recode(int8_t* digits, const Scalar& k, int width, int windows) {
  uint64_t carry = 0;
  for (int i = 0; i < windows; ++i) {
    const uint64_t v = Bits(k, i * width, width) + carry;
    carry = (v + (uint64_t{1} << (width - 1))) >> width;
    digits[i] = static_cast<int8_t>(static_cast<int64_t>(v) - static_cast<int64_t>(carry << width));
  }
  digits[windows] = static_cast<int8_t>(carry);
}

// A digit's magnitude and a mask of its sign, without a branch.
struct Digit {
  uint64_t magnitude, negative;
};
Digit Split(int8_t d) {
  const uint64_t negative = Opaque(0 - (static_cast<uint64_t>(static_cast<int64_t>(d)) >> 63));
  const uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(d));
  return {(value ^ negative) - negative, negative};
}

uint64_t EqualMask(uint64_t a, uint64_t b) { return field::ZeroMask(a ^ b); }

void ConditionalNegate(Fe& y, uint64_t negative) {
  Fe minus;
  Neg(minus, y);
  Assign(y, minus, negative);
}

// ---- the table of G ----

struct BaseTable {
  Affine comb[kCombWindows][kCombEntries];  // (j + 1)·16^i·G
  Affine carry;                             // 2^256·G
};

// Affine forms of public points (none at infinity) with one inversion.
void BatchToAffine(Affine* out, const Jacobian* in, size_t count) {
  std::vector<Fe> prefix(count);
  Fe acc = kOne;
  for (size_t i = 0; i < count; ++i) {
    prefix[i] = acc;
    Mul(acc, acc, in[i].z);
  }
  Fe inverse;
  Invert(inverse, acc);
  for (size_t i = count; i-- > 0;) {
    Fe zi, zi2;
    Mul(zi, inverse, prefix[i]);
    Mul(inverse, inverse, in[i].z);
    Sqr(zi2, zi);
    Mul(out[i].x, in[i].x, zi2);
    Mul(zi2, zi2, zi);
    Mul(out[i].y, in[i].y, zi2);
  }
}

std::unique_ptr<BaseTable> MakeBaseTable() {
  constexpr size_t kCount = kCombWindows * kCombEntries + 1;
  std::vector<Jacobian> points(kCount);
  Jacobian base = ToJacobian(Curve().g);
  for (int i = 0; i < kCombWindows; ++i) {
    Jacobian* row = &points[static_cast<size_t>(i) * kCombEntries];
    row[0] = base;
    Double(row[1], base);
    for (int j = 2; j < kCombEntries; ++j) AddPublic(row[j], row[j - 1], base);
    for (int d = 0; d < kCombBits; ++d) Double(base, base);
  }
  points[kCount - 1] = base;
  auto table = std::make_unique<BaseTable>();
  std::vector<Affine> affine(kCount);
  BatchToAffine(affine.data(), points.data(), kCount);
  for (int i = 0; i < kCombWindows; ++i) {
    for (int j = 0; j < kCombEntries; ++j) table->comb[i][j] = affine[static_cast<size_t>(i) * kCombEntries + j];
  }
  table->carry = affine[kCount - 1];
  return table;
}

const BaseTable& Base() {
  static const std::unique_ptr<BaseTable> table = MakeBaseTable();
  return *table;
}

// Every entry is read; the one of the digit's magnitude kept (nothing for 0).
Affine LookupSecret(const Affine* row, int count, uint64_t magnitude) {
  Affine r{};
  for (int j = 0; j < count; ++j) {
    const uint64_t mask = EqualMask(magnitude, static_cast<uint64_t>(j + 1));
    Assign(r.x, row[j].x, mask);
    Assign(r.y, row[j].y, mask);
  }
  return r;
}

Jacobian LookupSecret(const Jacobian* row, int count, uint64_t magnitude) {
  Jacobian r{};
  for (int j = 0; j < count; ++j) Assign(r, row[j], EqualMask(magnitude, static_cast<uint64_t>(j + 1)));
  return r;
}

// The multiples 1..16 of p (public).
void WindowTable(Jacobian table[kWindowEntries], const Affine& p) {
  table[0] = ToJacobian(p);
  Double(table[1], table[0]);
  for (int j = 2; j < kWindowEntries; ++j) AddPublic(table[j], table[j - 1], table[0]);
}

}  // namespace

// ---- conversions ----

void LimbsFromBytes(uint64_t limbs[4], const uint8_t bytes[32]) {
  for (int i = 0; i < 4; ++i) {
    uint64_t v = 0;
    for (int b = 0; b < 8; ++b) v = v << 8 | bytes[(3 - i) * 8 + b];
    limbs[i] = v;
  }
}

void LimbsToBytes(uint8_t bytes[32], const uint64_t limbs[4]) {
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 8; ++b) bytes[(3 - i) * 8 + b] = static_cast<uint8_t>(limbs[i] >> (56 - 8 * b));
  }
}

uint64_t IsZero(const Scalar& a) { return field::ZeroMask(a.v[0] | a.v[1] | a.v[2] | a.v[3]); }

uint64_t BelowOrder(const Scalar& a) {
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) field::Sbb(a.v[i], kN[i], borrow);
  return 0 - borrow;
}

namespace {
// s - n when s + 2^256·carry >= n, else s: s + 2^256·carry below 2n.
Scalar SubtractOrderIfAbove(const uint64_t s[4], uint64_t carry) {
  uint64_t d[4], borrow = 0;
  for (int i = 0; i < 4; ++i) d[i] = field::Sbb(s[i], kN[i], borrow);
  const uint64_t keep = Opaque(0 - (borrow & (carry ^ 1)));
  Scalar r;
  for (int i = 0; i < 4; ++i) r.v[i] = (s[i] & keep) | (d[i] & ~keep);
  return r;
}
}  // namespace

Scalar ReduceModOrder(const Scalar& a) { return SubtractOrderIfAbove(a.v, 0); }

Scalar AddModOrder(const Scalar& a, const Scalar& b) {
  uint64_t s[4], carry = 0;
  for (int i = 0; i < 4; ++i) s[i] = field::Adc(a.v[i], b.v[i], carry);
  return SubtractOrderIfAbove(s, carry);
}

bool PointFromBytes(Affine& r, const uint8_t x[32], const uint8_t y[32]) {
  uint64_t lx[4], ly[4];
  LimbsFromBytes(lx, x);
  LimbsFromBytes(ly, y);
  Affine p;
  if (!FromInteger(p.x, lx) || !FromInteger(p.y, ly)) return false;
  // y^2 = x^3 - 3x + b
  Fe lhs, rhs, t;
  Sqr(lhs, p.y);
  Sqr(rhs, p.x);
  Mul(rhs, rhs, p.x);
  Add(t, p.x, p.x);
  Add(t, t, p.x);
  Sub(rhs, rhs, t);
  Add(rhs, rhs, Curve().b);
  if (!Equal(lhs, rhs)) return false;
  r = p;
  return true;
}

void PointToBytes(uint8_t x[32], uint8_t y[32], const Affine& p) {
  uint64_t limbs[4];
  ToInteger(limbs, p.x);
  LimbsToBytes(x, limbs);
  ToInteger(limbs, p.y);
  LimbsToBytes(y, limbs);
}

Jacobian ToJacobian(const Affine& p) { return {p.x, p.y, kOne}; }

namespace {
void ApplyInverse(Affine& r, const Jacobian& p, const Fe& zInverse) {
  Fe z2;
  Sqr(z2, zInverse);
  Mul(r.x, p.x, z2);
  Mul(z2, z2, zInverse);
  Mul(r.y, p.y, z2);
}
}  // namespace

uint64_t ToAffine(Affine& r, const Jacobian& p) {
  Fe inverse;
  Invert(inverse, p.z);  // 0 at infinity, and so are the coordinates
  ApplyInverse(r, p, inverse);
  return ~IsZero(p.z);
}

uint64_t ToAffine(Affine& r1, Affine& r2, const Jacobian& p1, const Jacobian& p2) {
  Fe product, inverse, i1, i2;
  Mul(product, p1.z, p2.z);
  Invert(inverse, product);
  Mul(i1, inverse, p2.z);
  Mul(i2, inverse, p1.z);
  ApplyInverse(r1, p1, i1);
  ApplyInverse(r2, p2, i2);
  return ~IsZero(product);
}

// ---- point arithmetic ----

void Double(Jacobian& r, const Jacobian& p) { DoubleCore(r, p); }

void AddPublic(Jacobian& r, const Jacobian& p, const Jacobian& q) {
  if (IsZero(p.z)) {
    r = q;
    return;
  }
  if (IsZero(q.z)) {
    r = p;
    return;
  }
  Jacobian sum;
  SettlePublic(r, p, sum, AddCore(sum, p, q));
}

// The comb adds ±|d_i|·16^i·G to L·G, L the sum of the windows below i: |L| <= 8/15·16^i and
// 16^i <= |d_i|·16^i <= 2^255 for i < 64. The magnitudes of L and the addend sum below n, so
// L·G = ±|d_i|·16^i·G would need L = ±|d_i|·16^i, which cannot be. The last carry adds
// 2^256·G to (k - 2^256)·G, and k = 2^257 mod n sets no carry. So the additions meet only the
// start at infinity (L = 0) and digits 0.
void MulBaseSecret(Jacobian& r, const Scalar& k) {
  const BaseTable& table = Base();
  int8_t digits[kCombWindows + 1];
  Recode(digits, k, kCombBits, kCombWindows);
  Jacobian sum{};
  for (int i = 0; i < kCombWindows; ++i) {
    const Digit d = Split(digits[i]);
    Affine addend = LookupSecret(table.comb[i], kCombEntries, d.magnitude);
    ConditionalNegate(addend.y, d.negative);
    AddMixedSecret(sum, sum, addend, ~EqualMask(d.magnitude, 0));
  }
  AddMixedSecret(sum, sum, table.carry, ~EqualMask(static_cast<uint64_t>(digits[kCombWindows]), 0));
  r = sum;
}

// Left to right: the sum so far is m·p with m = the digits above the current one (m >= 0, as
// the recoding only borrows from the window above) times 32 after the doublings, and the addend
// is d·p with |d| <= 16. 32m ≡ ±d (mod n) needs 32m = d (only m = 0, the start at infinity),
// 32m = n - d (32m ≤ k/32·32 + 32 < n - 16 for all but the last window; in the last one it means
// k = n) or 32m = n + d (k = n + 2d): neither for k < n.
void MulSecret(Jacobian& r, const Scalar& k, const Affine& p) {
  Jacobian table[kWindowEntries];
  WindowTable(table, p);
  int8_t digits[kWindows + 1];
  Recode(digits, k, kWindowBits, kWindows);  // the last window's value is at most 2: no carry
  Digit d = Split(digits[kWindows - 1]);
  Jacobian sum = LookupSecret(table, kWindowEntries, d.magnitude);  // never negative
  for (int i = kWindows - 2; i >= 0; --i) {
    for (int b = 0; b < kWindowBits; ++b) DoubleCore(sum, sum);
    d = Split(digits[i]);
    Jacobian addend = LookupSecret(table, kWindowEntries, d.magnitude);
    ConditionalNegate(addend.y, d.negative);
    AddSecret(sum, sum, addend, ~EqualMask(d.magnitude, 0));
  }
  r = sum;
}

void MulAddPublic(Jacobian& r, const Scalar& s, const Scalar& t, const Affine& p) {
  // s·G by the comb, zero digits skipped.
  const BaseTable& base = Base();
  int8_t digits[kCombWindows + 1];
  Recode(digits, s, kCombBits, kCombWindows);
  Jacobian sG{};
  for (int i = 0; i < kCombWindows; ++i) {
    const int d = digits[i];
    if (d == 0) continue;
    Affine addend = base.comb[i][(d < 0 ? -d : d) - 1];
    if (d < 0) Neg(addend.y, addend.y);
    AddMixedPublic(sG, sG, addend);
  }
  if (digits[kCombWindows]) AddMixedPublic(sG, sG, base.carry);

  // t·p by windows, left to right.
  Jacobian table[kWindowEntries];
  WindowTable(table, p);
  Recode(digits, t, kWindowBits, kWindows);
  Jacobian tP{};
  for (int i = kWindows - 1; i >= 0; --i) {
    for (int b = 0; b < kWindowBits; ++b) DoubleCore(tP, tP);
    const int d = digits[i];
    if (d == 0) continue;
    Jacobian addend = table[(d < 0 ? -d : d) - 1];
    if (d < 0) Neg(addend.y, addend.y);
    AddPublic(tP, tP, addend);
  }
  AddPublic(r, sG, tP);
}

}  // namespace gm::sm2p256
