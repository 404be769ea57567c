#pragma once
// Test helpers around the SM2 code: curves and values from the known-answer files, and
// arithmetic done with OpenSSL directly, independent of the code under test.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signing/gm/sm2/sm2.h"
#include "tests/signing/gm/vectors.h"

namespace gmtest {

// A 32-byte value from hexadecimal, right-aligned.
gm::Sm2Value Value(const std::string& hex);
gm::Sm2Value Value(const BIGNUM* b);
std::vector<uint8_t> Bytes(std::string_view text);

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
Bn ToBn(const std::string& hex);
Bn ToBn(const gm::Sm2Value& value);

// The curves of sm2.vec by name, set up with Sm2Curve::SetParams.
gm::Sm2Curve CurveNamed(const std::string& name);

// k·G with OpenSSL's own calls on the curve's group.
std::pair<gm::Sm2Value, gm::Sm2Value> MulBase(const gm::Sm2Curve& curve, const BIGNUM* k);
// k·(x, y) likewise.
std::pair<gm::Sm2Value, gm::Sm2Value> Mul(const gm::Sm2Curve& curve, const BIGNUM* k, const gm::Sm2Value& x,
                                          const gm::Sm2Value& y);

// GM/T 0003.4's key derivation with OpenSSL's SM3: SM3(Z ‖ ct) for ct = 1, 2, ... (32 bits, big
// endian), cut to `size` bytes.
std::vector<uint8_t> KeyStream(const std::vector<uint8_t>& z, size_t size);

// An OpenSSL SM2 key: new at random, or from a given private scalar.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
Pkey NewSm2Key();
Pkey Sm2KeyFromScalar(const std::string& hex);
// The public key as x and y; the private scalar.
std::pair<gm::Sm2Value, gm::Sm2Value> PublicKey(EVP_PKEY* key);
Bn PrivateScalar(EVP_PKEY* key);

// OpenSSL's SM2 with the default distinguishing identifier (EVP, DER signatures and ciphertexts).
std::vector<uint8_t> OpensslSignMessage(EVP_PKEY* key, const std::vector<uint8_t>& message);
bool OpensslVerifyMessage(EVP_PKEY* key, const std::vector<uint8_t>& message, const std::vector<uint8_t>& der);
std::vector<uint8_t> OpensslSignDigest(EVP_PKEY* key, const gm::Sm2Value& e);
std::vector<uint8_t> OpensslEncrypt(EVP_PKEY* key, const std::vector<uint8_t>& message);
// Empty when OpenSSL refuses.
std::vector<uint8_t> OpensslDecrypt(EVP_PKEY* key, const std::vector<uint8_t>& der);

// A suite whose tests each run twice: on the recommended curve's own arithmetic and on OpenSSL's
// (INSTANTIATE_TEST_SUITE_P(Arithmetic, Suite, ::testing::Bool(), gmtest::ArithmeticName)).
class Sm2ArithmeticTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { gm::UseOwnSm2ArithmeticForTest(GetParam()); }
  void TearDown() override { gm::UseOwnSm2ArithmeticForTest(true); }
};
inline std::string ArithmeticName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Own" : "Openssl"; }

}  // namespace gmtest
