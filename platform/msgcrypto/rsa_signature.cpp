/*
 * Signs and verifies RSA PKCS #1 v1.5 signatures over a digest already computed. Both directions
 * build the DigestInfo with EncodeDigestInfo and use OpenSSL with padding only. Signing pads and
 * encrypts the DigestInfo. Verifying recovers it and compares it byte for byte. SignHashValue and
 * VerifyHashValue reverse the bytes for CryptoAPI's least-significant-first order.
 */
#include "platform/msgcrypto/rsa_signature.h"

#include <algorithm>

#include <openssl/rsa.h>

#include "platform/msgcrypto/openssl.h"

namespace platform::msgcrypto {
namespace {

bool IsRsa(EVP_PKEY* key) { return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

// A context for plain PKCS #1 type-1 operations: no digest set, so the DigestInfo is ours.
PkeyCtxPtr Pkcs1Context(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*)) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    return nullptr;
  }
  return ctx;
}

}  // namespace

Result<Bytes> RsaSignDigest(EVP_PKEY* key, int digestNid, ByteView digest) {
  return NoMemoryOnBadAlloc([&]() -> Result<Bytes> {
    if (!IsRsa(key)) return Failure::BadKey;
    Result<Bytes> info = EncodeDigestInfo(digestNid, digest);
    if (!info.ok()) return info.failure();
    PkeyCtxPtr ctx = Pkcs1Context(key, EVP_PKEY_sign_init);
    size_t size = 0;
    // A null output asks only for the signature size.
    if (!ctx || EVP_PKEY_sign(ctx.get(), nullptr, &size, info.value().data(), info.value().size()) <= 0) {
      return Failure::Failed;
    }
    Bytes signature(size);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &size, info.value().data(), info.value().size()) <= 0) {
      return Failure::Failed;
    }
    signature.resize(size);
    return signature;
  });
}

Failure RsaVerifyDigest(EVP_PKEY* key, int digestNid, ByteView digest, ByteView signature) {
  return NoMemoryOnBadAlloc([&]() -> Failure {
    if (!IsRsa(key)) return Failure::BadKey;
    // A signature of another length is refused before any RSA work: a 2048-bit key needs exactly
    // 256 bytes.
    if (signature.size() != static_cast<size_t>(EVP_PKEY_get_size(key))) return Failure::BadSignature;
    Result<Bytes> expected = EncodeDigestInfo(digestNid, digest);
    if (!expected.ok()) return expected.failure();
    PkeyCtxPtr ctx = Pkcs1Context(key, EVP_PKEY_verify_recover_init);
    if (!ctx) return Failure::Failed;
    Bytes recovered(signature.size());
    size_t size = recovered.size();
    // A padding error during recovery counts as a bad signature, not as a failed operation.
    if (EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &size, signature.data(), signature.size()) <= 0) {
      return Failure::BadSignature;
    }
    recovered.resize(size);
    // The whole DigestInfo is compared, so a signature made with another digest algorithm fails
    // too.
    return recovered == expected.value() ? Failure::None : Failure::BadSignature;
  });
}

RsaSigner::RsaSigner(EVP_PKEY* key)
    : sign_([key](int digestNid, ByteView digest) { return RsaSignDigest(key, digestNid, digest); }) {}

Result<Bytes> SignHashValue(const RsaSigner& signer, DigestAlgorithm algorithm, ByteView digest) {
  Result<Bytes> signature = signer.Sign(DigestNid(algorithm), digest);
  // The bytes are reversed only on success; a failure passes through unchanged.
  if (signature.ok()) std::reverse(signature.value().begin(), signature.value().end());
  return signature;
}

Failure VerifyHashValue(EVP_PKEY* key, DigestAlgorithm algorithm, ByteView digest, ByteView signatureLsbFirst) {
  return NoMemoryOnBadAlloc([&]() -> Failure {
    Bytes signature(signatureLsbFirst.rbegin(), signatureLsbFirst.rend());
    return RsaVerifyDigest(key, DigestNid(algorithm), digest, signature);
  });
}

}  // namespace platform::msgcrypto
