#pragma once
// Raw RSASSA-PKCS1-v1_5 signatures over a digest value (type-1 padding of the DigestInfo). Being
// deterministic, the same key, digest and value always give the same signature.
#include <functional>

#include <openssl/evp.h>

#include "platform/msgcrypto/digest.h"
#include "platform/msgcrypto/result.h"

namespace platform::msgcrypto {

// The signature as PKCS #1 writes it, most significant byte first, as long as the modulus.
Result<Bytes> RsaSignDigest(EVP_PKEY* key, int digestNid, ByteView digest);

// None when `signature` (most significant byte first) is the signature of `digest`; BadKey when
// `key` is not an RSA key; BadSignature otherwise, a value of another length than the modulus too.
Failure RsaVerifyDigest(EVP_PKEY* key, int digestNid, ByteView digest, ByteView signature);

// The private-key step of every RSA signature: the signature of a digest (its algorithm named by
// NID) as RsaSignDigest gives it. A software key signs here; a key held elsewhere (on a USB key)
// signs through a function of its own.
class RsaSigner {
 public:
  using Function = std::function<Result<Bytes>(int digestNid, ByteView digest)>;
  RsaSigner(EVP_PKEY* key);  // NOLINT: implicit, a software key (not owned) is a signer
  explicit RsaSigner(Function sign) : sign_(std::move(sign)) {}
  Result<Bytes> Sign(int digestNid, ByteView digest) const { return sign_(digestNid, digest); }

 private:
  Function sign_;
};

// The same values in CryptoAPI's byte order: least significant byte first.
Result<Bytes> SignHashValue(const RsaSigner& signer, DigestAlgorithm algorithm, ByteView digest);
Failure VerifyHashValue(EVP_PKEY* key, DigestAlgorithm algorithm, ByteView digest, ByteView signatureLsbFirst);

}  // namespace platform::msgcrypto
