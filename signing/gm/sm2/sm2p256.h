#pragma once
// The SM2 recommended curve y^2 = x^3 - 3x + b over its prime field (sm2p256v1), on a field
// arithmetic of its own: points in Jacobian coordinates, a precomputed table of multiples of G,
// and scalar multiplication by a secret in constant time (every table entry read, no branch on
// the scalar). Public scalars (verification) take faster, variable-time paths.
//
// Free of OpenSSL: the constant-time check runs this code alone under Valgrind.
#include <cstddef>
#include <cstdint>

#include "signing/gm/sm2/sm2p256_field.h"

namespace gm::sm2p256 {

// A 256-bit integer, four limbs, least significant first.
struct Scalar {
  uint64_t v[4];
};

struct Affine {
  Fe x, y;
};

// (X/Z^2, Y/Z^3); Z = 0 stands for the point at infinity.
struct Jacobian {
  Fe x, y, z;
};

// Big-endian 32 bytes to and from four limbs.
void LimbsFromBytes(uint64_t limbs[4], const uint8_t bytes[32]);
void LimbsToBytes(uint8_t bytes[32], const uint64_t limbs[4]);

// Arithmetic modulo the group order n, in constant time.
uint64_t IsZero(const Scalar& a);                      // all ones for 0
uint64_t BelowOrder(const Scalar& a);                  // all ones for a < n
Scalar ReduceModOrder(const Scalar& a);                // any 256-bit value
Scalar AddModOrder(const Scalar& a, const Scalar& b);  // a, b below n

// A point from big-endian coordinates: false unless both are below p and (x, y) is on the curve.
bool PointFromBytes(Affine& r, const uint8_t x[32], const uint8_t y[32]);
void PointToBytes(uint8_t x[32], uint8_t y[32], const Affine& p);
Jacobian ToJacobian(const Affine& p);
// The affine form of p, in constant time: all ones, or zero (and r zeros) at infinity.
uint64_t ToAffine(Affine& r, const Jacobian& p);
// Both at once with one inversion: all ones unless either is at infinity.
uint64_t ToAffine(Affine& r1, Affine& r2, const Jacobian& p1, const Jacobian& p2);

// k·G and k·p for a secret k below n, in constant time; k = 0 gives infinity. p must be a point
// of the curve (every such point has order n).
void MulBaseSecret(Jacobian& r, const Scalar& k);
void MulSecret(Jacobian& r, const Scalar& k, const Affine& p);
// s·G + t·p for public s, t below n, in variable time.
void MulAddPublic(Jacobian& r, const Scalar& s, const Scalar& t, const Affine& p);

// p + q and 2p of any points, infinity and p = ±q included, in variable time.
void AddPublic(Jacobian& r, const Jacobian& p, const Jacobian& q);
void Double(Jacobian& r, const Jacobian& p);

}  // namespace gm::sm2p256
