#include "signing/gm/sm2/sm2.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "signing/gm/sm2/ossl_ptr.h"
#include "signing/gm/sm3/sm3.h"

namespace gm {

const Sm2CurveTable kSm2CurveTable = {
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF",
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
    "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
    "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
    "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0",
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123",
};

struct Sm2Curve::Params {
  ossl::Group group;
  ossl::Bn p, n;
  std::array<uint8_t, 4 * 32> zaCurve{};  // a ‖ b ‖ Gx ‖ Gy, as they enter ZA
};

namespace {

constexpr size_t kBytes = 32;

std::mutex nonceLock;
std::optional<Sm2Value> nonceForTest;

ossl::Bn FromBytes(std::span<const uint8_t> bytes) {
  return ossl::Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// A value of at most 32 bytes, right-aligned.
bool ToValue(const BIGNUM* b, uint8_t* out) { return BN_bn2binpad(b, out, kBytes) == kBytes; }

ossl::Bn FromHex(std::string_view hex) {
  const std::string text(hex);
  BIGNUM* b = nullptr;
  if (text.empty() || BN_hex2bn(&b, text.c_str()) != static_cast<int>(text.size())) {
    BN_free(b);
    return nullptr;
  }
  return ossl::Bn(b);
}

std::shared_ptr<const Sm2Curve::Params> BuildParams(const Sm2CurveTable& table) {
  ossl::Bn p = FromHex(table[0]), a = FromHex(table[1]), b = FromHex(table[2]);
  ossl::Bn gx = FromHex(table[3]), gy = FromHex(table[4]), n = FromHex(table[5]);
  ossl::BnCtx ctx = ossl::NewBnCtx();
  if (!p || !a || !b || !gx || !gy || !n || !ctx) return nullptr;
  if (BN_num_bits(p.get()) != 256 || BN_num_bits(n.get()) > 256 || !BN_is_odd(p.get())) return nullptr;
  for (const BIGNUM* v : {a.get(), b.get(), gx.get(), gy.get()}) {
    if (BN_cmp(v, p.get()) >= 0) return nullptr;
  }
  auto params = std::make_shared<Sm2Curve::Params>();
  params->group.reset(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx.get()));
  if (!params->group) return nullptr;
  ossl::Point g(EC_POINT_new(params->group.get()));
  // Setting the coordinates fails for a point that is not on the curve.
  if (!g || !EC_POINT_set_affine_coordinates(params->group.get(), g.get(), gx.get(), gy.get(), ctx.get()) ||
      !EC_GROUP_set_generator(params->group.get(), g.get(), n.get(), BN_value_one()) ||
      !EC_GROUP_check(params->group.get(), ctx.get())) {
    return nullptr;
  }
  uint8_t* za = params->zaCurve.data();
  if (!ToValue(a.get(), za) || !ToValue(b.get(), za + 32) || !ToValue(gx.get(), za + 64) ||
      !ToValue(gy.get(), za + 96)) {
    return nullptr;
  }
  params->p = std::move(p);
  params->n = std::move(n);
  return params;
}

Sm2Value ComputeZa(const Sm2Curve::Params& params, std::string_view userId, const Sm2Value& x,
                   const Sm2Value& y) {
  const size_t bits = userId.size() * 8;
  const uint8_t entl[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  Sm3Hash hash;
  hash.Update(entl);
  hash.Update(userId);
  hash.Update(params.zaCurve);
  hash.Update(x);
  hash.Update(y);
  return hash.Final();
}

// The KDF's key stream into `out`: SM3(Z ‖ ct) for ct = 1, 2, ... as a 32-bit big-endian number.
void KdfInto(std::span<const uint8_t> z, std::span<uint8_t> out) {
  Sm3Hash start;
  start.Update(z);
  uint32_t counter = 1;
  for (size_t at = 0; at < out.size(); at += Sm3Hash::kDigestSize, ++counter) {
    const uint8_t ct[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                           static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
    Sm3Hash hash = start;
    hash.Update(ct);
    Sm3Hash::Digest block = hash.Final();
    std::copy_n(block.begin(), std::min(block.size(), out.size() - at), out.begin() + at);
    OPENSSL_cleanse(block.data(), block.size());
  }
}

// A fresh k in [1, n - 1], or the test's.
ossl::Bn DrawNonce(const BIGNUM* n, BN_CTX* ctx, bool& fixed) {
  {
    std::lock_guard<std::mutex> lock(nonceLock);
    fixed = nonceForTest.has_value();
    if (fixed) {
      ossl::Bn k = FromBytes(*nonceForTest);
      if (!k || BN_is_zero(k.get()) || BN_cmp(k.get(), n) >= 0) return nullptr;
      return k;
    }
  }
  ossl::Bn k = ossl::NewBn();
  if (!k) return nullptr;
  do {
    if (!BN_priv_rand_range_ex(k.get(), n, 0, ctx)) return nullptr;
  } while (BN_is_zero(k.get()));
  return k;
}

}  // namespace

Sm2Curve::Sm2Curve() = default;
Sm2Curve::~Sm2Curve() = default;
Sm2Curve::Sm2Curve(Sm2Curve&&) noexcept = default;
Sm2Curve& Sm2Curve::operator=(Sm2Curve&&) noexcept = default;

bool Sm2Curve::InitDefault() {
  static const std::shared_ptr<const Params> recommended = BuildParams(kSm2CurveTable);
  params_ = recommended;
  return Ready();
}

bool Sm2Curve::SetParams(const Sm2CurveTable& table, int fieldType, int bits) {
  params_.reset();
  if (fieldType != 0 || bits != 256) return false;
  params_ = BuildParams(table);
  return Ready();
}

void Sm2Curve::Release() { params_.reset(); }

const EC_GROUP* Sm2Curve::Group() const { return params_ ? params_->group.get() : nullptr; }
const BIGNUM* Sm2Curve::Order() const { return params_ ? params_->n.get() : nullptr; }

bool Sm2Curve::SignDigest(Sm2SignRecord& record) const {
  if (!params_ || record.userId.size() > kSm2MaxUserIdSize) return false;
  record.za = ComputeZa(*params_, record.userId, record.x, record.y);
  Sm3Hash hash;
  hash.Update(record.za);
  hash.Update(record.message);
  record.e = hash.Final();
  return true;
}

bool Sm2Curve::Verify(const Sm2SignRecord& record) const {
  Sm2SignRecord digested = record;
  return SignDigest(digested) && VerifyDigest(digested);
}

bool Sm2Curve::VerifyDigest(const Sm2SignRecord& record) const {
  if (!params_) return false;
  const BIGNUM* n = params_->n.get();
  ossl::Bn r = FromBytes(record.r), s = FromBytes(record.s);
  ossl::BnCtx ctx = ossl::NewBnCtx();
  if (!r || !s || !ctx) return false;
  if (BN_is_zero(r.get()) || BN_cmp(r.get(), n) >= 0 || BN_is_zero(s.get()) || BN_cmp(s.get(), n) >= 0) {
    return false;
  }
  Sm2Point publicKey(*this);
  if (!publicKey.Set(record.x, record.y)) return false;

  ossl::Bn e = FromBytes(record.e), t = ossl::NewBn(), x1 = ossl::NewBn(), v = ossl::NewBn();
  ossl::Point point(EC_POINT_new(params_->group.get()));
  if (!e || !t || !x1 || !v || !point) return false;
  if (!BN_mod_add(t.get(), r.get(), s.get(), n, ctx.get()) || BN_is_zero(t.get())) return false;
  // (x1, y1) = s·G + t·PA; at infinity there are no affine coordinates and the signature fails.
  if (!EC_POINT_mul(params_->group.get(), point.get(), s.get(), publicKey.Get(), t.get(), ctx.get()) ||
      !EC_POINT_get_affine_coordinates(params_->group.get(), point.get(), x1.get(), nullptr, ctx.get()) ||
      !BN_mod_add(v.get(), e.get(), x1.get(), n, ctx.get())) {
    return false;
  }
  return BN_cmp(v.get(), r.get()) == 0;
}

std::vector<uint8_t> Sm2Curve::Kdf(std::span<const uint8_t> z, size_t bits) {
  std::vector<uint8_t> out((bits + 255) / 256 * Sm3Hash::kDigestSize);
  KdfInto(z, out);
  return out;
}

bool Sm2Curve::Encrypt(Sm2CipherRecord& record) const {
  if (!params_ || record.message.empty()) return false;
  const std::span<const uint8_t> m = record.message;
  Sm2Point recipient(*this);
  ossl::BnCtx ctx = ossl::NewBnCtx();
  if (!ctx || !recipient.Set(record.x, record.y)) return false;

  for (;;) {
    bool fixed = false;
    ossl::Bn k = DrawNonce(params_->n.get(), ctx.get(), fixed);
    if (!k) return false;
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    Sm2Point c1(*this), shared(*this);
    if (!c1.MulBase(k.get()) || !shared.Mul(k.get(), recipient)) return false;

    // t = KDF(x2 ‖ y2, 8m); an all-zero t means another k.
    std::array<uint8_t, 64> z;
    std::copy(shared.X().begin(), shared.X().end(), z.begin());
    std::copy(shared.Y().begin(), shared.Y().end(), z.begin() + 32);
    std::vector<uint8_t> c2(m.size());
    KdfInto(z, c2);
    uint8_t any = 0;
    for (size_t i = 0; i < m.size(); ++i) {
      any |= c2[i];
      c2[i] ^= m[i];
    }
    if (!any) {
      OPENSSL_cleanse(z.data(), z.size());
      if (fixed) return false;  // the test's k cannot be replaced
      continue;
    }

    Sm3Hash hash;
    hash.Update(shared.X());
    hash.Update(m);
    hash.Update(shared.Y());
    record.c3 = hash.Final();
    record.c1[0] = 0x04;
    std::copy(c1.X().begin(), c1.X().end(), record.c1.begin() + 1);
    std::copy(c1.Y().begin(), c1.Y().end(), record.c1.begin() + 33);
    record.c2 = std::move(c2);
    OPENSSL_cleanse(z.data(), z.size());
    return true;
  }
}

Sm2Point::Sm2Point(const Sm2Curve& curve)
    : params_(curve.params_), point_(params_ ? EC_POINT_new(params_->group.get()) : nullptr) {}

Sm2Point::~Sm2Point() {
  EC_POINT_clear_free(point_);
  OPENSSL_cleanse(x_.data(), x_.size());
  OPENSSL_cleanse(y_.data(), y_.size());
}

bool Sm2Point::Set(std::span<const uint8_t> x, std::span<const uint8_t> y) {
  if (!point_) return false;
  ossl::Bn bx = FromBytes(x), by = FromBytes(y);
  ossl::BnCtx ctx = ossl::NewBnCtx();
  ossl::Point candidate(EC_POINT_new(params_->group.get()));
  if (!bx || !by || !ctx || !candidate) return false;
  // Coordinates are field elements: below p, not merely equal to one modulo p.
  if (BN_cmp(bx.get(), params_->p.get()) >= 0 || BN_cmp(by.get(), params_->p.get()) >= 0) return false;
  // Fails for a point that is not on the curve.
  if (!EC_POINT_set_affine_coordinates(params_->group.get(), candidate.get(), bx.get(), by.get(), ctx.get()) ||
      !EC_POINT_copy(point_, candidate.get())) {
    return false;
  }
  return ReadBack();
}

bool Sm2Point::Mul(const BIGNUM* k, const Sm2Point& p) {
  if (!point_ || !p.point_ || p.params_ != params_) return false;
  ossl::BnCtx ctx = ossl::NewBnCtx();
  return ctx && EC_POINT_mul(params_->group.get(), point_, nullptr, p.point_, k, ctx.get()) && ReadBack();
}

bool Sm2Point::MulBase(const BIGNUM* k) {
  if (!point_) return false;
  ossl::BnCtx ctx = ossl::NewBnCtx();
  return ctx && EC_POINT_mul(params_->group.get(), point_, k, nullptr, nullptr, ctx.get()) && ReadBack();
}

bool Sm2Point::Add(const Sm2Point& p, const Sm2Point& q) {
  if (!point_ || !p.point_ || !q.point_ || p.params_ != params_ || q.params_ != params_) return false;
  ossl::BnCtx ctx = ossl::NewBnCtx();
  return ctx && EC_POINT_add(params_->group.get(), point_, p.point_, q.point_, ctx.get()) && ReadBack();
}

bool Sm2Point::ReadBack() {
  ossl::Bn x = ossl::NewBn(), y = ossl::NewBn();
  ossl::BnCtx ctx = ossl::NewBnCtx();
  // The point at infinity has no affine coordinates.
  return x && y && ctx &&
         EC_POINT_get_affine_coordinates(params_->group.get(), point_, x.get(), y.get(), ctx.get()) &&
         ToValue(x.get(), x_.data()) && ToValue(y.get(), y_.data());
}

void SetSm2NonceForTest(std::optional<Sm2Value> k) {
  std::lock_guard<std::mutex> lock(nonceLock);
  nonceForTest = k;
}

}  // namespace gm
