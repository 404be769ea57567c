#pragma once
// Raw RSASSA-PKCS1-v1_5 signatures over a digest value (type-1 padding of the DigestInfo). Being
// deterministic, the same key, digest and value always give the same signature.
#include <openssl/evp.h>

#include "platform/msgcrypto/digest.h"
#include "platform/msgcrypto/result.h"

namespace platform::msgcrypto {

// The signature as PKCS #1 writes it, most significant byte first, as long as the modulus.
Result<Bytes> RsaSignDigest(EVP_PKEY* key, int digestNid, ByteView digest);

// None when `signature` (most significant byte first) is the signature of `digest`; BadKey when
// `key` is not an RSA key; BadSignature otherwise, a value of another length than the modulus too.
Failure RsaVerifyDigest(EVP_PKEY* key, int digestNid, ByteView digest, ByteView signature);

// The same values in CryptoAPI's byte order: least significant byte first.
Result<Bytes> SignHashValue(EVP_PKEY* key, DigestAlgorithm algorithm, ByteView digest);
Failure VerifyHashValue(EVP_PKEY* key, DigestAlgorithm algorithm, ByteView digest,
                        ByteView signatureLsbFirst);

}  // namespace platform::msgcrypto
