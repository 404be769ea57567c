#pragma once
// OpenSSL's generic curve code on its named SM2 group as the reference for the curve's own
// arithmetic (signing/gm/sm2/sm2p256.h), and conversions between the two. Header only and free of
// the rest of the library: the random comparison links it with the arithmetic alone.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "signing/gm/sm2/sm2p256.h"

namespace sm2test {

namespace p256 = gm::sm2p256;

using Value = std::array<uint8_t, 32>;
using MaybePoint = std::optional<std::pair<Value, Value>>;  // nothing at infinity

inline constexpr char kP[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
inline constexpr char kN[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

inline Bn BnOf(const Value& v) { return Bn(BN_bin2bn(v.data(), 32, nullptr)); }
inline Bn BnOf(const std::string& hex) {
  BIGNUM* b = nullptr;
  if (!BN_hex2bn(&b, hex.c_str())) throw std::runtime_error("hex: " + hex);
  return Bn(b);
}
inline Value ValueOf(const BIGNUM* b) {
  Value v{};
  if (BN_is_negative(b) || BN_bn2binpad(b, v.data(), 32) != 32) throw std::runtime_error("not a 32-byte value");
  return v;
}
inline Value Hex(const std::string& hex) { return ValueOf(BnOf(hex).get()); }
inline std::string HexOf(const Value& v) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) s += digits[b >> 4], s += digits[b & 15];
  return s;
}
inline std::string Text(const MaybePoint& point) {
  return point ? HexOf(point->first) + "," + HexOf(point->second) : "infinity";
}

inline Value RandomValue(std::mt19937_64& rng) {
  Value v;
  for (size_t i = 0; i < v.size(); i += 8) {
    const uint64_t r = rng();
    for (size_t b = 0; b < 8; ++b) v[i + b] = static_cast<uint8_t>(r >> (8 * b));
  }
  return v;
}

// A random value below `bound`, one in four with a long run of ones or zeros, which the
// recodings and carries meet less often in uniform values.
inline Value RandomBelow(std::mt19937_64& rng, const BIGNUM* bound) {
  for (;;) {
    Value v = RandomValue(rng);
    if (rng() % 4 == 0) {
      const size_t from = rng() % 32, to = from + rng() % (32 - from);
      for (size_t i = from; i < to; ++i) v[i] = rng() % 2 ? 0xFF : 0x00;
    }
    if (BN_cmp(BnOf(v).get(), bound) < 0) return v;
  }
}

// A field element from its value, which must be below p.
inline p256::Fe Element(const Value& v) {
  uint64_t limbs[4];
  p256::LimbsFromBytes(limbs, v.data());
  p256::Fe a{};
  if (!p256::FromInteger(a, limbs)) throw std::runtime_error("no element: " + HexOf(v));
  return a;
}

inline Value BytesOf(const p256::Fe& a) {
  uint64_t limbs[4];
  p256::ToInteger(limbs, a);
  Value v;
  p256::LimbsToBytes(v.data(), limbs);
  return v;
}

inline p256::Scalar ScalarOf(const Value& v) {
  p256::Scalar k;
  p256::LimbsFromBytes(k.v, v.data());
  return k;
}

inline MaybePoint Ours(const p256::Jacobian& j) {
  p256::Affine a;
  if (!p256::ToAffine(a, j)) return std::nullopt;
  Value x, y;
  p256::PointToBytes(x.data(), y.data(), a);
  return std::make_pair(x, y);
}

inline p256::Affine OurPoint(const std::pair<Value, Value>& p) {
  p256::Affine a;
  if (!p256::PointFromBytes(a, p.first.data(), p.second.data())) throw std::runtime_error("refused: " + Text(p));
  return a;
}

// The curve in OpenSSL; one per thread.
class Oracle {
 public:
  Oracle() : group_(EC_GROUP_new_by_curve_name(NID_sm2)), ctx_(BN_CTX_new()) {
    if (!group_ || !ctx_) throw std::runtime_error("OpenSSL SM2 group");
  }
  const EC_GROUP* group() const { return group_.get(); }
  BN_CTX* ctx() const { return ctx_.get(); }

  Point Make(const MaybePoint& affine) const {
    Point p(EC_POINT_new(group_.get()));
    if (affine && !EC_POINT_set_affine_coordinates(group_.get(), p.get(), BnOf(affine->first).get(),
                                                   BnOf(affine->second).get(), ctx_.get())) {
      throw std::runtime_error("not a point: " + Text(affine));
    }
    return p;
  }
  MaybePoint Affine(const EC_POINT* p) const {
    if (EC_POINT_is_at_infinity(group_.get(), p)) return std::nullopt;
    Bn x(BN_new()), y(BN_new());
    if (!EC_POINT_get_affine_coordinates(group_.get(), p, x.get(), y.get(), ctx_.get())) {
      throw std::runtime_error("affine");
    }
    return std::make_pair(ValueOf(x.get()), ValueOf(y.get()));
  }
  // s·G + t·p, a part left out where its scalar is null.
  MaybePoint Mul(const BIGNUM* s, const BIGNUM* t, const MaybePoint& p) const {
    Point r(EC_POINT_new(group_.get()));
    Point q = Make(p);
    if (!EC_POINT_mul(group_.get(), r.get(), s, t ? q.get() : nullptr, t, ctx_.get())) {
      throw std::runtime_error("mul");
    }
    return Affine(r.get());
  }
  MaybePoint Add(const MaybePoint& p, const MaybePoint& q) const {
    Point r(EC_POINT_new(group_.get()));
    if (!EC_POINT_add(group_.get(), r.get(), Make(p).get(), Make(q).get(), ctx_.get())) {
      throw std::runtime_error("add");
    }
    return Affine(r.get());
  }

 private:
  std::unique_ptr<EC_GROUP, GroupFree> group_;
  Ctx ctx_;
};

}  // namespace sm2test
