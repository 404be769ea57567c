// The SM2 curve's own field and point arithmetic against OpenSSL's big numbers and its generic
// curve code on the same curve, at the edge values of each operation. The random comparison runs
// in sm2p256_random_test.cpp.
#include "signing/gm/sm2/sm2p256.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "signing/gm/sm2/sm2.h"
#include "tests/signing/gm/sm2p256_oracle.h"

namespace {

using namespace sm2test;

// The counterpart of ScalarOf: it writes the scalar's limbs in the same byte order as ValueOf of a
// BIGNUM, so the two can be compared as hexadecimal.
Value BytesOf(const p256::Scalar& k) {
  Value v;
  p256::LimbsToBytes(v.data(), k.v);
  return v;
}

// Infinity becomes a zero-initialized Jacobian, which the addition tests below expect AddPublic to
// treat as the identity.
p256::Jacobian OurJacobian(const MaybePoint& p) { return p ? p256::ToJacobian(OurPoint(*p)) : p256::Jacobian{}; }

// The same point with Z ≠ 1, as the multiplications leave their results.
p256::Jacobian Rescaled(const p256::Jacobian& p, const p256::Fe& lambda) {
  p256::Jacobian r;
  p256::Fe l2, l3;
  p256::Sqr(l2, lambda);
  p256::Mul(l3, l2, lambda);
  p256::Mul(r.x, p.x, l2);
  p256::Mul(r.y, p.y, l3);
  p256::Mul(r.z, p.z, lambda);
  return r;
}

MaybePoint Negated(const MaybePoint& p) {
  if (!p) return p;
  Bn y = BnOf(p->second), prime = BnOf(kP), minus(BN_new());
  BN_sub(minus.get(), prime.get(), y.get());
  // For y = 0, p − 0 would be p, which is no field element, so the negation is 0.
  if (BN_is_zero(y.get())) BN_zero(minus.get());
  return std::make_pair(p->first, ValueOf(minus.get()));
}

// Points of the curve whose x is p - 1, p - 2, ... or 0, 1, 2, ..., each with both of its y.
std::vector<std::pair<Value, Value>> PointsAtTheEdges(const Oracle& oracle) {
  std::vector<std::pair<Value, Value>> points;
  Bn prime = BnOf(kP);
  Ctx ctx(BN_CTX_new());
  // low = 0 walks down from p − 1 (x = p − i) and low = 1 up from 0 (x = i − 1). Each side stops
  // after three x that have points, or at i = 63, so there are at most twelve points.
  for (int low = 0; low < 2; ++low) {
    for (int i = 1, found = 0; found < 3 && i < 64; ++i) {
      Bn x(BN_new());
      BN_set_word(x.get(), static_cast<BN_ULONG>(low ? i - 1 : i));
      if (!low) BN_sub(x.get(), prime.get(), x.get());
      Point p(EC_POINT_new(oracle.group()));
      // This call fails for an x that has no y on the curve, and that x is skipped; y bit 0 picks
      // one y, and Negated adds the other.
      if (!EC_POINT_set_compressed_coordinates(oracle.group(), p.get(), x.get(), 0, ctx.get())) continue;
      ++found;
      const auto affine = oracle.Affine(p.get());
      points.push_back(*affine);
      points.push_back(*Negated(affine));
    }
  }
  return points;
}

std::vector<std::string> EdgeScalars() {
  Bn n = BnOf(kN);
  auto minus = [&](int d) {
    Bn r(BN_dup(n.get()));
    // minus(d) is n − d as a 32-byte hexadecimal value.
    BN_sub_word(r.get(), static_cast<BN_ULONG>(d));
    return HexOf(ValueOf(r.get()));
  };
  Bn half(BN_new()), twice(BN_new()), power(BN_new());
  // n is odd (it ends in 0x23), so the shift gives (n − 1) / 2 exactly.
  BN_rshift1(half.get(), n.get());
  Ctx ctx(BN_CTX_new());
  BN_set_bit(power.get(), 257);
  BN_nnmod(twice.get(), power.get(), n.get(), ctx.get());  // 2^257 mod n: the comb's last carry
  const std::string eights(64, '8'), sevens(64, '7');
  // Every 5-bit window 16: each digit -16 with a carry.
  Bn sixteens(BN_new());
  // Sets bits 4, 9, …, 254, bit 4 of each of 51 five-bit windows.
  for (int i = 0; i < 51; ++i) BN_set_bit(sixteens.get(), 5 * i + 4);
  return {"00",
          "01",
          "02",
          "03",
          "07",
          "08",
          "09",
          "0F",
          "10",
          "11",
          "1F",
          "20",
          "21",
          minus(1),
          minus(2),
          minus(3),
          minus(16),
          minus(17),
          HexOf(ValueOf(half.get())),  // (n - 1) / 2
          "8000000000000000000000000000000000000000000000000000000000000000",
          "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
          "0100000000000000000000000000000000000000000000000000000000000000",
          HexOf(ValueOf(twice.get())),
          eights,
          sevens,
          HexOf(ValueOf(sixteens.get()))};
}

}  // namespace

TEST(Sm2OwnField, EdgeValuesAgreeWithBigNumbers) {
  Bn prime = BnOf(kP);
  Ctx ctx(BN_CTX_new());
  std::vector<Value> values;
  // Besides 0 to 3 and 2^255, the list has 2^64 − 1, 2^64, and FFFFFFFF00000000FFFFFFFFFFFFFFFF,
  // which equals p's low 128 bits.
  for (const char* hex : {"00", "01", "02", "03", "8000000000000000000000000000000000000000000000000000000000000000",
                          "0000000100000000000000000000000000000000000000000000000000000000",  // 2^224
                          "FFFFFFFFFFFFFFFF", "010000000000000000", "FFFFFFFF00000000FFFFFFFFFFFFFFFF",
                          "7FFFFFFF7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF800000008000000000000000"}) {  // (p + 1) / 2
    values.push_back(Hex(hex));
  }
  for (const uint64_t d : {uint64_t{1}, uint64_t{2}, uint64_t{0x100000000}}) {  // p - 1, p - 2, p - 2^32
    Bn c = BnOf(kP);
    BN_sub_word(c.get(), static_cast<BN_ULONG>(d));
    values.push_back(ValueOf(c.get()));
  }
  Bn expected(BN_new());
  // Compares against whatever `expected` holds, so each BIGNUM call must come just before its
  // check.
  auto check = [&](const char* op, const Value& a, const Value& b, const p256::Fe& got) {
    EXPECT_EQ(HexOf(BytesOf(got)), HexOf(ValueOf(expected.get()))) << op << " of " << HexOf(a) << " and " << HexOf(b);
  };
  // The binary operations run on every ordered pair of values, including a value with itself; the
  // unary ones run once per value.
  for (const Value& va : values) {
    const p256::Fe a = Element(va);
    Bn ba = BnOf(va);
    p256::Fe r;
    for (const Value& vb : values) {
      const p256::Fe b = Element(vb);
      Bn bb = BnOf(vb);
      p256::Mul(r, a, b);
      BN_mod_mul(expected.get(), ba.get(), bb.get(), prime.get(), ctx.get());
      check("product", va, vb, r);
      p256::Add(r, a, b);
      BN_mod_add(expected.get(), ba.get(), bb.get(), prime.get(), ctx.get());
      check("sum", va, vb, r);
      p256::Sub(r, a, b);
      BN_mod_sub(expected.get(), ba.get(), bb.get(), prime.get(), ctx.get());
      check("difference", va, vb, r);
    }
    p256::Sqr(r, a);
    BN_mod_sqr(expected.get(), ba.get(), prime.get(), ctx.get());
    check("square", va, va, r);
    p256::Neg(r, a);
    // Computing (p − a) mod p makes the expected negation of 0 equal 0, not p.
    BN_mod_sub(expected.get(), prime.get(), ba.get(), prime.get(), ctx.get());
    check("negation", va, va, r);
    p256::Invert(r, a);
    if (BN_is_zero(ba.get())) {
      BN_zero(expected.get());  // 0 has no inverse and gives 0
    } else {
      BN_mod_inverse(expected.get(), ba.get(), prime.get(), ctx.get());
    }
    check("inverse", va, va, r);
  }

  // Integers from p up are no elements.
  for (const char* hex : {kP, "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000010000000000000000",
                          "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}) {
    // The values are p, p + 1 and 2^256 − 1; FromInteger must refuse each.
    uint64_t limbs[4];
    p256::LimbsFromBytes(limbs, Hex(hex).data());
    p256::Fe a{};
    EXPECT_FALSE(p256::FromInteger(a, limbs)) << hex;
  }
}

TEST(Sm2OwnField, ScalarsModuloTheOrder) {
  std::mt19937_64 rng(std::random_device{}());
  Bn n = BnOf(kN), r(BN_new());
  Ctx ctx(BN_CTX_new());
  // Zero, one, n and 2^256 − 1, then n − 1, n + 1, n − 2 and n + 2 from the loop, then 1000 random
  // values.
  std::vector<Value> values = {Hex("00"), Hex("01"), Hex(kN),
                               Hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")};
  for (const int d : {1, 2}) {
    Bn v(BN_dup(n.get()));
    BN_sub_word(v.get(), static_cast<BN_ULONG>(d));
    values.push_back(ValueOf(v.get()));
    // v is n − d here, so adding 2d gives n + d.
    BN_add_word(v.get(), static_cast<BN_ULONG>(2 * d));
    values.push_back(ValueOf(v.get()));
  }
  for (int i = 0; i < 1000; ++i) values.push_back(RandomValue(rng));
  for (const Value& v : values) {
    const p256::Scalar k = ScalarOf(v);
    Bn b = BnOf(v);
    EXPECT_EQ(p256::BelowOrder(k) != 0, BN_cmp(b.get(), n.get()) < 0) << HexOf(v);
    EXPECT_EQ(p256::IsZero(k) != 0, BN_is_zero(b.get()) == 1) << HexOf(v);
    BN_nnmod(r.get(), b.get(), n.get(), ctx.get());
    // n > 2^255, so every 32-byte value is below 2n, and n − 1 is the largest result; 2^256 − 1
    // reduces to 2^256 − 1 − n.
    EXPECT_EQ(HexOf(BytesOf(p256::ReduceModOrder(k))), HexOf(ValueOf(r.get()))) << HexOf(v);
    const Value w = ValueOf(r.get());  // below n
    Bn sum(BN_new());
    BN_mod_add(sum.get(), r.get(), r.get(), n.get(), ctx.get());
    // w is already reduced, so this checks w + w mod n for operands below n.
    EXPECT_EQ(HexOf(BytesOf(p256::AddModOrder(ScalarOf(w), ScalarOf(w)))), HexOf(ValueOf(sum.get()))) << HexOf(v);
  }
}

TEST(Sm2OwnPoints, PointsOffTheCurveAreRefused) {
  const Oracle oracle;
  const auto g = oracle.Mul(BN_value_one(), nullptr, std::nullopt);
  p256::Affine a;
  EXPECT_TRUE(p256::PointFromBytes(a, g->first.data(), g->second.data()));
  Value y = g->second;
  y[31] ^= 1;
  // A point with a small x given as (x + p, y): the same point modulo p, but no field element.
  const auto edge = PointsAtTheEdges(oracle);
  // Points with x = p − i start with byte 0xFF, so a first byte of 0 picks one of the small x;
  // adding p to it stays below 2^256 and fits in 32 bytes.
  const auto low = std::find_if(edge.begin(), edge.end(), [](const auto& e) { return e.first[0] == 0; });
  ASSERT_NE(low, edge.end());
  Bn shifted(BN_new());
  ASSERT_TRUE(BN_add(shifted.get(), BnOf(low->first).get(), BnOf(kP).get()));
  const std::pair<const char*, std::pair<Value, Value>> refused[] = {
      {"y changed", {g->first, y}},
      {"zeros", {Value{}, Value{}}},
      {"x = p", {Hex(kP), g->second}},
      {"y = p", {g->first, Hex(kP)}},
      {"x + p", {ValueOf(shifted.get()), low->second}},
      {"all ones", {Hex(std::string(64, 'F')), Hex(std::string(64, 'F'))}},
  };
  for (const auto& [name, point] : refused) {
    EXPECT_FALSE(p256::PointFromBytes(a, point.first.data(), point.second.data())) << name;
  }
  // Points whose coordinates lie next to 0 or p are points like any other.
  for (const auto& point : edge) {
    EXPECT_TRUE(p256::PointFromBytes(a, point.first.data(), point.second.data())) << Text(point);
  }
}

TEST(Sm2OwnPoints, AdditionsOfEveryKind) {
  const Oracle oracle;
  std::vector<MaybePoint> points = {std::nullopt};
  for (const auto& p : PointsAtTheEdges(oracle)) points.push_back(p);
  for (const char* k : {"01", "02", "03"})
    points.push_back(oracle.Mul(BnOf(std::string(k)).get(), nullptr, std::nullopt));
  // −3·G, so that the pairs include 3·G + (−3·G), which gives infinity.
  points.push_back(Negated(points.back()));
  // A fixed nonzero λ; both operands are rescaled by it, so each pair is tried with Z = 1 and with
  // Z = λ.
  const p256::Fe lambda = Element(Hex("1234567890ABCDEF1234567890ABCDEF"));
  // Every pair, P + P and P + (-P) among them, each operand with Z = 1 and with another Z.
  for (const MaybePoint& p : points) {
    for (const MaybePoint& q : points) {
      const MaybePoint expected = oracle.Add(p, q);
      for (bool rescale : {false, true}) {
        p256::Jacobian a = OurJacobian(p), b = OurJacobian(q), sum;
        if (rescale) a = Rescaled(a, lambda), b = Rescaled(b, lambda);
        p256::AddPublic(sum, a, b);
        EXPECT_EQ(Text(Ours(sum)), Text(expected)) << Text(p) << " + " << Text(q) << (rescale ? ", Z ≠ 1" : "");
      }
    }
    p256::Jacobian twice;
    // Doubling gets only the rescaled form; for infinity, rescaling keeps the zero Jacobian.
    p256::Double(twice, Rescaled(OurJacobian(p), lambda));
    EXPECT_EQ(Text(Ours(twice)), Text(oracle.Add(p, p))) << "2·" << Text(p);
  }
}

TEST(Sm2OwnPoints, EdgeScalarsAgreeWithOpenssl) {
  const Oracle oracle;
  const auto g = oracle.Mul(BN_value_one(), nullptr, std::nullopt);
  std::vector<std::pair<Value, Value>> points = PointsAtTheEdges(oracle);
  points.push_back(*g);
  // −G is added alongside G, so products are also taken of a point's negation.
  points.push_back(*Negated(g));
  const std::vector<std::string> scalars = EdgeScalars();
  for (const std::string& hex : scalars) {
    const Value k = Hex(hex);
    Bn bk = BnOf(k);
    p256::Jacobian r;
    p256::MulBaseSecret(r, ScalarOf(k));
    EXPECT_EQ(Text(Ours(r)), Text(oracle.Mul(bk.get(), nullptr, std::nullopt))) << hex << "·G";
    for (const auto& p : points) {
      p256::MulSecret(r, ScalarOf(k), OurPoint(p));
      EXPECT_EQ(Text(Ours(r)), Text(oracle.Mul(nullptr, bk.get(), p))) << hex << "·" << Text(p);
    }
    // s·G + t·P with P = ±G meets infinity and doubling in the last addition.
    for (const std::string& other : scalars) {
      const Value t = Hex(other);
      // G, −G and the first edge point: with ±G the two halves of s·G + t·P can be equal or
      // opposite.
      for (const auto& p : {*g, *Negated(g), points.front()}) {
        p256::MulAddPublic(r, ScalarOf(k), ScalarOf(t), OurPoint(p));
        EXPECT_EQ(Text(Ours(r)), Text(oracle.Mul(bk.get(), BnOf(t).get(), p))) << hex << "·G + " << other << "·P";
      }
    }
  }
}
