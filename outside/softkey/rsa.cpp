/*
 * Wraps OpenSSL RSA: generates key pairs, copies the modulus and exponent into a fixed-size blob,
 * and signs data with PKCS #1 v1.5 padding after checking its length against RsaMaxSignInput.
 */
#include "outside/softkey/rsa.h"

#include <cstring>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

namespace softkey {
namespace {

constexpr size_t kPkcs1Overhead = 11;

struct BnDeleter {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

// Null when the key lacks the parameter; the result owns the BIGNUM.
BnPtr Parameter(EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  EVP_PKEY_get_bn_param(key, name, &value);
  return BnPtr(value);
}

}  // namespace

KeyPtr GenerateRsaKey(unsigned bits) {
  return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

bool RsaPublicKeyBlob(EVP_PKEY* key, skfapi::RSAPUBLICKEYBLOB& blob) {
  BnPtr n = Parameter(key, OSSL_PKEY_PARAM_RSA_N), e = Parameter(key, OSSL_PKEY_PARAM_RSA_E);
  // Fails rather than truncating when either number is wider than its blob field.
  if (!n || !e || BN_num_bytes(n.get()) > static_cast<int>(sizeof blob.Modulus) ||
      BN_num_bytes(e.get()) > static_cast<int>(sizeof blob.PublicExponent)) {
    return false;
  }
  std::memset(&blob, 0, sizeof blob);
  blob.AlgID = skfapi::SGD_RSA;
  blob.BitLen = static_cast<skfapi::ULONG>(BN_num_bits(n.get()));
  return BN_bn2binpad(n.get(), blob.Modulus, sizeof blob.Modulus) > 0 &&
         BN_bn2binpad(e.get(), blob.PublicExponent, sizeof blob.PublicExponent) > 0;
}

size_t RsaMaxSignInput(EVP_PKEY* key) {
  size_t size = static_cast<size_t>(EVP_PKEY_get_size(key));
  // A 2,048-bit key has a 256-byte modulus, so at most 245 bytes can be signed; a modulus of 11
  // bytes or fewer yields 0.
  return size > kPkcs1Overhead ? size - kPkcs1Overhead : 0;
}

bool RsaSignData(EVP_PKEY* key, std::span<const uint8_t> data, std::vector<uint8_t>& signature) {
  if (data.size() > RsaMaxSignInput(key)) return false;
  // No digest set: the data is padded as it is.
  CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // The first sign call, with a null buffer, only reports the maximum signature size; the second
  // fills the buffer, and the vector is trimmed to the length written.
  size_t length = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1) {
    return false;
  }
  signature.resize(length);
  if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1) return false;
  signature.resize(length);
  return true;
}

}  // namespace softkey
