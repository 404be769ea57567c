/*
 * Builds SM2 curve contexts and runs the public-key half of SM2: the signer digest ZA and e,
 * signature verification and encryption. A curve table is parsed, checked and turned into an
 * OpenSSL group, plus the padded a ‖ b ‖ Gx ‖ Gy bytes that ZA hashes. Contexts share immutable
 * Params through a shared_ptr, and the recommended curve's Params are built once per process. Each
 * operation branches on Own: the recommended curve goes to sm2p256's fixed-size arithmetic unless
 * the test switch turns it off, and any other curve goes to OpenSSL's BIGNUM and EC_POINT code.
 */
#include "signing/gm/sm2/sm2.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "signing/gm/sm2/ossl_ptr.h"
#include "signing/gm/sm2/sm2p256.h"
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

// Never changed once built and held as const, so every context sharing it can run its operations
// on several threads at once.
struct Sm2Curve::Params {
  ossl::Group group;
  ossl::Bn p, n;
  std::array<uint8_t, 4 * 32> zaCurve{};  // a ‖ b ‖ Gx ‖ Gy, as they enter ZA
  bool recommended = false;               // the numbers of kSm2CurveTable
};

namespace {

namespace fast = sm2p256;

constexpr size_t kBytes = 32;

// Guards nonceForTest, which Encrypt may read on any thread while a test sets it.
std::mutex nonceLock;
std::optional<Sm2Value> nonceForTest;
// Relaxed order is enough: it is a lone switch that orders no other data.
std::atomic<bool> ownArithmetic{true};

// The recommended curve's operations run on its own arithmetic.
bool Own(const Sm2Curve::Params& params) { return params.recommended && ownArithmetic.load(std::memory_order_relaxed); }

ossl::Bn FromBytes(std::span<const uint8_t> bytes) {
  return ossl::Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// A value of at most 32 bytes, right-aligned.
bool ToValue(const BIGNUM* b, uint8_t* out) { return BN_bn2binpad(b, out, kBytes) == kBytes; }

ossl::Bn FromHex(std::string_view hex) {
  const std::string text(hex);
  BIGNUM* raw = nullptr;
  // BN_hex2bn returns how many digits it read, so requiring the full text length rejects trailing
  // junk; for example, "1G" reads one of its two characters and gives null.
  const bool whole = !text.empty() && BN_hex2bn(&raw, text.c_str()) == static_cast<int>(text.size());
  ossl::Bn b(raw);
  if (!whole) return nullptr;
  return b;
}

// Two tables that give the same six numbers (the texts may differ in case or leading zeros).
bool SameNumbers(const Sm2CurveTable& a, const Sm2CurveTable& b) {
  // Compares by value, so a copy of the table written in lowercase still counts as the recommended
  // curve.
  for (size_t i = 0; i < a.size(); ++i) {
    ossl::Bn x = FromHex(a[i]), y = FromHex(b[i]);
    if (!x || !y || BN_cmp(x.get(), y.get()) != 0) return false;
  }
  return true;
}

std::shared_ptr<const Sm2Curve::Params> BuildParams(const Sm2CurveTable& table) {
  ossl::Bn p = FromHex(table[0]), a = FromHex(table[1]), b = FromHex(table[2]);
  ossl::Bn gx = FromHex(table[3]), gy = FromHex(table[4]), n = FromHex(table[5]);
  ossl::BnCtx ctx = ossl::NewBnCtx();
  if (!p || !a || !b || !gx || !gy || !n || !ctx) return nullptr;
  // p must be exactly 256 bits and odd, and n at most 256 bits, so every coordinate and scalar
  // fits the 32-byte values.
  if (BN_num_bits(p.get()) != 256 || BN_num_bits(n.get()) > 256 || !BN_is_odd(p.get())) return nullptr;
  // a, b, Gx and Gy must already be reduced: a value that equals one only modulo p is refused.
  for (const BIGNUM* v : {a.get(), b.get(), gx.get(), gy.get()}) {
    if (BN_cmp(v, p.get()) >= 0) return nullptr;
  }
  auto params = std::make_shared<Sm2Curve::Params>();
  params->group.reset(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx.get()));
  if (!params->group) return nullptr;
  // The cofactor is given as one, and EC_GROUP_check then runs OpenSSL's group tests on the
  // finished group, including the generator's order.
  ossl::Point g(EC_POINT_new(params->group.get()));
  // Setting the coordinates fails for a point that is not on the curve.
  if (!g || !EC_POINT_set_affine_coordinates(params->group.get(), g.get(), gx.get(), gy.get(), ctx.get()) ||
      !EC_GROUP_set_generator(params->group.get(), g.get(), n.get(), BN_value_one()) ||
      !EC_GROUP_check(params->group.get(), ctx.get())) {
    return nullptr;
  }
  // Each number is padded to 32 bytes, so a value with leading zero bytes still fills its whole
  // slot in ZA.
  uint8_t* za = params->zaCurve.data();
  if (!ToValue(a.get(), za) || !ToValue(b.get(), za + 32) || !ToValue(gx.get(), za + 64) ||
      !ToValue(gy.get(), za + 96)) {
    return nullptr;
  }
  params->p = std::move(p);
  params->n = std::move(n);
  // The address test skips the six hex parses for the usual call from InitDefault; only a curve
  // marked here runs on sm2p256.
  params->recommended = &table == &kSm2CurveTable || SameNumbers(table, kSm2CurveTable);
  return params;
}

Sm2Value ComputeZa(const Sm2Curve::Params& params, std::string_view userId, const Sm2Value& x, const Sm2Value& y) {
  // ENTL is the identifier's length in bits as two big-endian bytes: the 16-byte default ID gives
  // 128 bits, bytes 00 80. The 8191-byte limit keeps 8191·8 = 65528 within 16 bits.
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
  // Z is hashed once and that state is copied for each counter, so a long key stream does not
  // rehash Z.
  Sm3Hash start;
  start.Update(z);
  uint32_t counter = 1;
  for (size_t at = 0; at < out.size(); at += Sm3Hash::kDigestSize, ++counter) {
    const uint8_t ct[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                           static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
    Sm3Hash hash = start;
    hash.Update(ct);
    Sm3Hash::Digest block = hash.Final();
    // The last block is cut short: 40 bytes take all 32 of counter 1 and the first 8 of counter 2.
    std::copy_n(block.begin(), std::min(block.size(), out.size() - at), out.begin() + at);
    OPENSSL_cleanse(block.data(), block.size());
  }
}

// A fresh k in [1, n - 1], or the test's.
ossl::Bn DrawNonce(const BIGNUM* n, BN_CTX* ctx, bool& fixed) {
  {
    // The lock covers only the test value; drawing a random k runs outside it.
    std::lock_guard<std::mutex> lock(nonceLock);
    fixed = nonceForTest.has_value();
    if (fixed) {
      ossl::Bn k = FromBytes(*nonceForTest);
      // A test k of zero or of at least n is refused, not reduced.
      if (!k || BN_is_zero(k.get()) || BN_cmp(k.get(), n) >= 0) return nullptr;
      return k;
    }
  }
  ossl::Bn k = ossl::NewBn();
  if (!k) return nullptr;
  do {
    // BN_priv_rand_range_ex gives a value in [0, n); redrawing on zero leaves [1, n - 1].
    if (!BN_priv_rand_range_ex(k.get(), n, 0, ctx)) return nullptr;
  } while (BN_is_zero(k.get()));
  return k;
}

// A big-endian value of any length as 32 bytes: nothing when it does not fit.
std::optional<Sm2Value> Fit(std::span<const uint8_t> bytes) {
  while (!bytes.empty() && bytes.front() == 0) bytes = bytes.subspan(1);
  // Leading zeros are dropped first, so 33 bytes starting with 00 fit, while 33 bytes starting
  // with 01 do not.
  if (bytes.size() > kBytes) return std::nullopt;
  Sm2Value v{};
  std::copy(bytes.begin(), bytes.end(), v.end() - bytes.size());
  return v;
}

fast::Scalar ScalarOf(const Sm2Value& bytes) {
  fast::Scalar k;
  fast::LimbsFromBytes(k.v, bytes.data());
  return k;
}

// k mod n for any k, as bytes for the own arithmetic.
bool ReducedScalar(const Sm2Curve::Params& params, const BIGNUM* k, fast::Scalar& out) {
  Sm2Value bytes{};
  // The direct path takes a non-negative k of at most 32 bytes. Any other k goes through BN_nnmod,
  // which also maps a negative k into [0, n).
  if (!BN_is_negative(k) && BN_num_bytes(k) <= static_cast<int>(kBytes)) {
    if (!ToValue(k, bytes.data())) return false;
    out = fast::ReduceModOrder(ScalarOf(bytes));  // below 2^256 < 2n: one subtraction
  } else {
    ossl::Bn reduced = ossl::NewBn();
    ossl::BnCtx ctx = ossl::NewBnCtx();
    if (!reduced || !ctx || !BN_nnmod(reduced.get(), k, params.n.get(), ctx.get()) ||
        !ToValue(reduced.get(), bytes.data())) {
      return false;
    }
    out = ScalarOf(bytes);
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return true;
}

// An OpenSSL point from affine coordinates (below p and on the curve), or at infinity.
ossl::Point EcPoint(const Sm2Curve::Params& params, bool finite, const Sm2Value& x, const Sm2Value& y) {
  ossl::Point point(EC_POINT_new(params.group.get()));
  if (!point || !finite) return point;
  // Coordinates at or above p are refused here; EC_POINT_set_affine_coordinates then refuses a
  // point that is off the curve.
  ossl::Bn bx = FromBytes(x), by = FromBytes(y);
  ossl::BnCtx ctx = ossl::NewBnCtx();
  if (!bx || !by || !ctx || BN_cmp(bx.get(), params.p.get()) >= 0 || BN_cmp(by.get(), params.p.get()) >= 0 ||
      !EC_POINT_set_affine_coordinates(params.group.get(), point.get(), bx.get(), by.get(), ctx.get())) {
    return nullptr;
  }
  return point;
}

// An OpenSSL point's affine coordinates; false at infinity.
bool Affine(const Sm2Curve::Params& params, const EC_POINT* point, Sm2Value& x, Sm2Value& y) {
  ossl::Bn bx = ossl::NewBn(), by = ossl::NewBn();
  ossl::BnCtx ctx = ossl::NewBnCtx();
  // ToValue also fails for a coordinate longer than 32 bytes.
  return bx && by && ctx && EC_POINT_get_affine_coordinates(params.group.get(), point, bx.get(), by.get(), ctx.get()) &&
         ToValue(bx.get(), x.data()) && ToValue(by.get(), y.data());
}

void Cleanse(fast::Scalar& k) { OPENSSL_cleanse(k.v, sizeof k.v); }

// x1 of s·G + t·PA on the own arithmetic: false at infinity.
bool VerifyPointOwn(const Sm2SignRecord& record, const fast::Scalar& s, const fast::Scalar& t, Sm2Value& x1) {
  fast::Affine publicKey, sum;
  if (!fast::PointFromBytes(publicKey, record.x.data(), record.y.data())) return false;
  fast::Jacobian point;
  fast::MulAddPublic(point, s, t, publicKey);
  if (!fast::ToAffine(sum, point)) return false;
  Sm2Value y1;
  fast::PointToBytes(x1.data(), y1.data(), sum);
  return true;
}

// C1 = k·G and the shared point k·PB for the recipient (xB, yB): false when PB is not a point of
// the curve or a result is at infinity.
bool EncryptPoints(const Sm2Curve::Params& params, const BIGNUM* k, const Sm2Value& xB, const Sm2Value& yB,
                   std::array<Sm2Value, 2>& c1, std::array<Sm2Value, 2>& shared) {
  if (Own(params)) {
    fast::Affine recipient, a1, a2;
    if (!fast::PointFromBytes(recipient, xB.data(), yB.data())) return false;
    fast::Scalar scalar;
    // k is reduced mod n first, since the fixed-size multiplications take a 32-byte scalar.
    if (!ReducedScalar(params, k, scalar)) return false;
    fast::Jacobian p1, p2;
    fast::MulBaseSecret(p1, scalar);
    fast::MulSecret(p2, scalar, recipient);
    // The secret scalar, and below the shared point, are wiped once their bytes are out; C1 is
    // public and is kept.
    Cleanse(scalar);
    // Both points are converted together: one at infinity fails the call, though both points'
    // bytes are still written.
    const bool finite = fast::ToAffine(a1, a2, p1, p2) != 0;
    fast::PointToBytes(c1[0].data(), c1[1].data(), a1);
    fast::PointToBytes(shared[0].data(), shared[1].data(), a2);
    OPENSSL_cleanse(&p2, sizeof p2);
    OPENSSL_cleanse(&a2, sizeof a2);
    return finite;
  }
  ossl::Point recipient = EcPoint(params, true, xB, yB);
  ossl::Point p1(EC_POINT_new(params.group.get())), p2(EC_POINT_new(params.group.get()));
  ossl::BnCtx ctx = ossl::NewBnCtx();
  // One EC_POINT_mul puts k on the generator and the other on the recipient's point; Affine then
  // fails at infinity for either result.
  return recipient && p1 && p2 && ctx && EC_POINT_mul(params.group.get(), p1.get(), k, nullptr, nullptr, ctx.get()) &&
         EC_POINT_mul(params.group.get(), p2.get(), nullptr, recipient.get(), k, ctx.get()) &&
         Affine(params, p1.get(), c1[0], c1[1]) && Affine(params, p2.get(), shared[0], shared[1]);
}

}  // namespace

Sm2Curve::Sm2Curve() = default;
Sm2Curve::~Sm2Curve() = default;
Sm2Curve::Sm2Curve(Sm2Curve&&) noexcept = default;
Sm2Curve& Sm2Curve::operator=(Sm2Curve&&) noexcept = default;

bool Sm2Curve::InitDefault() {
  // A function-local static is built only once, even when the first calls are concurrent. If the
  // build fails, null is kept and every later call returns false.
  static const std::shared_ptr<const Params> recommended = BuildParams(kSm2CurveTable);
  params_ = recommended;
  return Ready();
}

bool Sm2Curve::SetParams(const Sm2CurveTable& table, int fieldType, int bits) {
  // Cleared first, so any refusal below leaves the context empty.
  params_.reset();
  if (fieldType != 0 || bits != 256) return false;
  params_ = BuildParams(table);
  return Ready();
}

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
  // Works on a copy, so the caller's za and e are not overwritten.
  Sm2SignRecord digested = record;
  return SignDigest(digested) && VerifyDigest(digested);
}

bool Sm2Curve::VerifyDigest(const Sm2SignRecord& record) const {
  if (!params_) return false;
  if (Own(*params_)) {
    // r and s in [1, n - 1], t = (r + s) mod n not 0, then (e + x1) mod n = r.
    const fast::Scalar r = ScalarOf(record.r), s = ScalarOf(record.s);
    if (fast::IsZero(r) || !fast::BelowOrder(r) || fast::IsZero(s) || !fast::BelowOrder(s)) return false;
    const fast::Scalar t = fast::AddModOrder(r, s);
    Sm2Value x1;
    if (fast::IsZero(t) || !VerifyPointOwn(record, s, t, x1)) return false;
    // e and x1 are each reduced before the modular addition, since either may be at least n.
    const fast::Scalar v =
        fast::AddModOrder(fast::ReduceModOrder(ScalarOf(record.e)), fast::ReduceModOrder(ScalarOf(x1)));
    return std::equal(std::begin(v.v), std::end(v.v), std::begin(r.v));
  }
  const BIGNUM* n = params_->n.get();
  ossl::Bn r = FromBytes(record.r), s = FromBytes(record.s);
  ossl::BnCtx ctx = ossl::NewBnCtx();
  if (!r || !s || !ctx) return false;
  // The same ranges as the own path: r and s in [1, n - 1].
  if (BN_is_zero(r.get()) || BN_cmp(r.get(), n) >= 0 || BN_is_zero(s.get()) || BN_cmp(s.get(), n) >= 0) {
    return false;
  }
  ossl::Point publicKey = EcPoint(*params_, true, record.x, record.y);
  if (!publicKey) return false;

  ossl::Bn e = FromBytes(record.e), t = ossl::NewBn(), x1 = ossl::NewBn(), v = ossl::NewBn();
  ossl::Point point(EC_POINT_new(params_->group.get()));
  if (!e || !t || !x1 || !v || !point) return false;
  if (!BN_mod_add(t.get(), r.get(), s.get(), n, ctx.get()) || BN_is_zero(t.get())) return false;
  // (x1, y1) = s·G + t·PA; at infinity there are no affine coordinates and the signature fails.
  if (!EC_POINT_mul(params_->group.get(), point.get(), s.get(), publicKey.get(), t.get(), ctx.get()) ||
      !EC_POINT_get_affine_coordinates(params_->group.get(), point.get(), x1.get(), nullptr, ctx.get()) ||
      !BN_mod_add(v.get(), e.get(), x1.get(), n, ctx.get())) {
    return false;
  }
  return BN_cmp(v.get(), r.get()) == 0;
}

bool Sm2Curve::HasPoint(std::span<const uint8_t> x, std::span<const uint8_t> y) const {
  if (!params_) return false;
  // Coordinates are field elements: below p, not merely equal to one modulo p.
  const std::optional<Sm2Value> fx = Fit(x), fy = Fit(y);
  if (!fx || !fy) return false;
  if (Own(*params_)) {
    fast::Affine point;
    return fast::PointFromBytes(point, fx->data(), fy->data());
  }
  // Fails for a point that is not on the curve.
  return EcPoint(*params_, true, *fx, *fy) != nullptr;
}

bool Sm2Curve::Encrypt(Sm2CipherRecord& record) const {
  if (!params_ || record.message.empty()) return false;
  const std::span<const uint8_t> m = record.message;
  ossl::BnCtx ctx = ossl::NewBnCtx();
  // Checking the key once, before the loop, makes a bad key fail without drawing a nonce.
  if (!ctx || !HasPoint(record.x, record.y)) return false;

  for (;;) {
    bool fixed = false;
    ossl::Bn k = DrawNonce(params_->n.get(), ctx.get(), fixed);
    if (!k) return false;
    // Marks k so that OpenSSL's BIGNUM code uses its constant-time routines on it.
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    std::array<Sm2Value, 2> c1, shared;
    if (!EncryptPoints(*params_, k.get(), record.x, record.y, c1, shared)) return false;

    // t = KDF(x2 ‖ y2, 8m); an all-zero t means another k.
    std::array<uint8_t, 64> z;
    std::copy(shared[0].begin(), shared[0].end(), z.begin());
    std::copy(shared[1].begin(), shared[1].end(), z.begin() + 32);
    std::vector<uint8_t> c2(m.size());
    KdfInto(z, c2);
    // any ORs the key-stream bytes before they are mixed with M, so it stays zero only when t is
    // all zeros.
    uint8_t any = 0;
    for (size_t i = 0; i < m.size(); ++i) {
      any |= c2[i];
      c2[i] ^= m[i];
    }
    if (!any) {
      OPENSSL_cleanse(z.data(), z.size());
      OPENSSL_cleanse(shared.data(), sizeof shared);
      if (fixed) return false;  // the test's k cannot be replaced
      continue;
    }

    // C3 is taken over the plaintext M between x2 and y2, not over C2.
    Sm3Hash hash;
    hash.Update(shared[0]);
    hash.Update(m);
    hash.Update(shared[1]);
    record.c3 = hash.Final();
    // Written as 04 followed by x1 and y1, the layout that EncodeSm2Cipher reads back.
    record.c1[0] = 0x04;
    std::copy(c1[0].begin(), c1[0].end(), record.c1.begin() + 1);
    std::copy(c1[1].begin(), c1[1].end(), record.c1.begin() + 33);
    record.c2 = std::move(c2);
    // The record is written only after t is known to be nonzero, so any failing call leaves it
    // untouched.
    OPENSSL_cleanse(z.data(), z.size());
    OPENSSL_cleanse(shared.data(), sizeof shared);
    return true;
  }
}

void SetSm2NonceForTest(std::optional<Sm2Value> k) {
  std::lock_guard<std::mutex> lock(nonceLock);
  nonceForTest = k;
}

void UseOwnSm2ArithmeticForTest(bool own) { ownArithmetic.store(own, std::memory_order_relaxed); }

}  // namespace gm
