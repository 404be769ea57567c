/*
 * Test helpers that move SM2 values between the project's 32-byte Sm2Value and OpenSSL's BIGNUM,
 * EC_POINT and EVP_PKEY forms. They also run the OpenSSL side of each comparison: key generation
 * or import from a scalar, point multiplication on a curve's group, the SM3 counter key stream,
 * and signing, verifying, encrypting and decrypting through EVP. Each failing OpenSSL step goes
 * through Check and becomes a std::runtime_error. The exceptions are the final steps of
 * OpensslVerifyMessage and OpensslDecrypt, which report a refusal as false or as an empty vector.
 */
#include "tests/signing/gm/sm2_support.h"

#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <stdexcept>

namespace gmtest {

namespace {

// Throws so a failed OpenSSL call ends the helper and fails the calling test, with the step's name
// in the message.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

// Deleter for std::unique_ptr, so points are freed on every exit, including a throw from Check.
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};

// Reads (x, y) in affine form and pads each coordinate to 32 bytes through Value(const BIGNUM*).
std::pair<gm::Sm2Value, gm::Sm2Value> Affine(const EC_GROUP* group, const EC_POINT* point) {
  Bn x(BN_new()), y(BN_new());
  Check(EC_POINT_get_affine_coordinates(group, point, x.get(), y.get(), nullptr), "affine");
  return {Value(x.get()), Value(y.get())};
}

// Set on each EVP digest context; its length, 16, is passed separately in DigestContext.
const char* kDistId = "1234567812345678";

}  // namespace

// Right-aligns the bytes in a zeroed 32-byte value, so hex "6B" gives 31 zero bytes followed by
// 0x6B; more than 32 bytes throws.
gm::Sm2Value Value(const std::string& hex) {
  const std::vector<uint8_t> bytes = FromHex(hex);
  if (bytes.size() > 32) throw std::runtime_error("value longer than 32 bytes: " + hex);
  gm::Sm2Value v{};
  std::copy(bytes.begin(), bytes.end(), v.end() - bytes.size());
  return v;
}

gm::Sm2Value Value(const BIGNUM* b) {
  gm::Sm2Value v{};
  // BN_bn2binpad returns -1 when the number needs more than 32 bytes, so values of 2^256 or more
  // throw.
  Check(BN_bn2binpad(b, v.data(), 32) == 32, "bn2binpad");
  return v;
}

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

Bn ToBn(const std::string& hex) {
  BIGNUM* b = nullptr;
  // BN_hex2bn returns the count of hex digits it read, so empty or non-hex text gives 0 and
  // throws.
  Check(BN_hex2bn(&b, hex.c_str()) > 0, "hex2bn");
  return Bn(b);
}

// Reads all 32 bytes as a big-endian unsigned number, leading zeros included.
Bn ToBn(const gm::Sm2Value& value) { return Bn(BN_bin2bn(value.data(), 32, nullptr)); }

gm::Sm2Curve CurveNamed(const std::string& name) {
  // Loaded once from the Curve section of sm2.vec and keyed by Name; an unknown name makes at()
  // throw std::out_of_range.
  static const std::map<std::string, VectorCase> curves = [] {
    std::map<std::string, VectorCase> m;
    for (const auto& c : ReadSection("sm2.vec", "Curve")) m[c.Text("Name")] = c;
    return m;
  }();
  const VectorCase& c = curves.at(name);
  gm::Sm2Curve curve;
  Check(curve.SetParams({c.Text("P"), c.Text("A"), c.Text("B"), c.Text("Gx"), c.Text("Gy"), c.Text("N")}, 0, 256),
        "curve parameters");
  return curve;
}

std::pair<gm::Sm2Value, gm::Sm2Value> MulBase(const gm::Sm2Curve& curve, const BIGNUM* k) {
  std::unique_ptr<EC_POINT, PointFree> p(EC_POINT_new(curve.Group()));
  // k·G: a scalar for the generator and no other point.
  Check(EC_POINT_mul(curve.Group(), p.get(), k, nullptr, nullptr, nullptr), "mul");
  return Affine(curve.Group(), p.get());
}

std::pair<gm::Sm2Value, gm::Sm2Value> Mul(const gm::Sm2Curve& curve, const BIGNUM* k, const gm::Sm2Value& x,
                                          const gm::Sm2Value& y) {
  std::unique_ptr<EC_POINT, PointFree> p(EC_POINT_new(curve.Group())), r(EC_POINT_new(curve.Group()));
  // Throws through Check when OpenSSL refuses (x, y) as a point of the group.
  Check(EC_POINT_set_affine_coordinates(curve.Group(), p.get(), ToBn(x).get(), ToBn(y).get(), nullptr), "set affine");
  Check(EC_POINT_mul(curve.Group(), r.get(), nullptr, p.get(), k, nullptr), "mul");
  return Affine(curve.Group(), r.get());
}

// Hashes z ‖ counter with SM3, the 32-bit counter big-endian from 1, and joins the results until
// size bytes, then cuts. Size 33 uses counters 1 and 2 and keeps 33 of 64 bytes; size 0 gives an
// empty vector.
std::vector<uint8_t> KeyStream(const std::vector<uint8_t>& z, size_t size) {
  std::vector<uint8_t> out;
  for (uint32_t counter = 1; out.size() < size; ++counter) {
    std::vector<uint8_t> input = z;
    for (int shift : {24, 16, 8, 0}) input.push_back(static_cast<uint8_t>(counter >> shift));
    uint8_t block[32];
    size_t length = 0;
    Check(EVP_Q_digest(nullptr, "SM3", nullptr, input.data(), input.size(), block, &length) && length == 32, "SM3");
    out.insert(out.end(), block, block + length);
  }
  out.resize(size);
  return out;
}

Pkey NewSm2Key() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  Check(key != nullptr, "keygen");
  return key;
}

// Imports a key pair from a given private scalar, passing the public point computed by MulBase
// uncompressed as 0x04 ‖ x ‖ y (65 bytes) next to it.
Pkey Sm2KeyFromScalar(const std::string& hex) {
  gm::Sm2Curve curve;
  Check(curve.InitDefault(), "default curve");
  Bn d = ToBn(hex);
  const auto [x, y] = MulBase(curve, d.get());
  uint8_t pub[65] = {0x04};
  std::copy(x.begin(), x.end(), pub + 1);
  std::copy(y.begin(), y.end(), pub + 33);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  Check(OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d.get()) &&
            OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub),
        "param build");
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* key = nullptr;
  Check(ctx && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) == 1,
        "fromdata");
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return Pkey(key);
}

std::pair<gm::Sm2Value, gm::Sm2Value> PublicKey(EVP_PKEY* key) {
  uint8_t pub[65];
  size_t size = 0;
  // Accepts only the 65-byte uncompressed form starting with 0x04, then splits it into 32-byte x
  // and y.
  Check(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &size) && size == 65 &&
            pub[0] == 0x04,
        "public key");
  gm::Sm2Value x, y;
  std::copy(pub + 1, pub + 33, x.begin());
  std::copy(pub + 33, pub + 65, y.begin());
  return {x, y};
}

Bn PrivateScalar(EVP_PKEY* key) {
  BIGNUM* d = nullptr;
  // With d starting null, EVP_PKEY_get_bn_param allocates the number, and the returned Bn owns it.
  Check(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d), "private key");
  return Bn(d);
}

namespace {

// Message signatures and their verification: EVP_DigestSign/Verify with SM3 and the identifier.
EVP_MD_CTX* DigestContext(EVP_PKEY* key, bool sign) {
  // The caller frees the returned context; pctx belongs to md and is used only to set the
  // identifier.
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  const int ok = sign ? EVP_DigestSignInit_ex(md, &pctx, "SM3", nullptr, nullptr, key, nullptr)
                      : EVP_DigestVerifyInit_ex(md, &pctx, "SM3", nullptr, nullptr, key, nullptr);
  // The identifier goes in after the initialisation (OpenSSL 3.0 refuses it as an init parameter)
  // and before the data.
  Check(ok == 1 && EVP_PKEY_CTX_set1_id(pctx, kDistId, 16) == 1, "digest sign or verify init");
  return md;
}

}  // namespace

std::vector<uint8_t> OpensslSignMessage(EVP_PKEY* key, const std::vector<uint8_t>& message) {
  EVP_MD_CTX* md = DigestContext(key, true);
  // 80 bytes holds any DER SM2 signature (two INTEGERs of at most 35 bytes each plus a 2-byte
  // header: 72), and the buffer is trimmed to what was written.
  std::vector<uint8_t> sig(80);
  size_t size = sig.size();
  Check(EVP_DigestSign(md, sig.data(), &size, message.data(), message.size()) == 1, "digest sign");
  EVP_MD_CTX_free(md);
  sig.resize(size);
  return sig;
}

bool OpensslVerifyMessage(EVP_PKEY* key, const std::vector<uint8_t>& message, const std::vector<uint8_t>& der) {
  EVP_MD_CTX* md = DigestContext(key, false);
  // Anything other than 1 counts as not verified, errors and bad signatures alike.
  const int ok = EVP_DigestVerify(md, der.data(), der.size(), message.data(), message.size());
  EVP_MD_CTX_free(md);
  return ok == 1;
}

// Signs e exactly as given, with no hashing and no identifier.
std::vector<uint8_t> OpensslSignDigest(EVP_PKEY* key, const gm::Sm2Value& e) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  std::vector<uint8_t> sig(80);
  size_t size = sig.size();
  Check(ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, sig.data(), &size, e.data(), e.size()) == 1,
        "sign digest");
  EVP_PKEY_CTX_free(ctx);
  sig.resize(size);
  return sig;
}

std::vector<uint8_t> OpensslEncrypt(EVP_PKEY* key, const std::vector<uint8_t>& message) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  size_t size = 0;
  // Two calls: the first, with a null buffer, asks for the maximum size; the second writes the
  // data, and the size is then cut to the actual length.
  Check(ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_encrypt(ctx, nullptr, &size, message.data(), message.size()) == 1,
        "encrypt size");
  std::vector<uint8_t> out(size);
  Check(EVP_PKEY_encrypt(ctx, out.data(), &size, message.data(), message.size()) == 1, "encrypt");
  EVP_PKEY_CTX_free(ctx);
  out.resize(size);
  return out;
}

std::vector<uint8_t> OpensslDecrypt(EVP_PKEY* key, const std::vector<uint8_t>& der) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  size_t size = 0;
  std::vector<uint8_t> out;
  // The same two-call pattern, but failure at any step yields an empty vector instead of a throw.
  if (ctx && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_decrypt(ctx, nullptr, &size, der.data(), der.size()) == 1) {
    out.resize(size);
    if (EVP_PKEY_decrypt(ctx, out.data(), &size, der.data(), der.size()) == 1) {
      out.resize(size);
    } else {
      out.clear();
    }
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

}  // namespace gmtest
