#pragma once
// Message digests by OpenSSL NID: MD2 of our own, everything else from OpenSSL (MD5, SHA-1, the
// SHA-2 family, ...), and the PKCS #1 DigestInfo that an RSA signature carries.
#include "platform/msgcrypto/result.h"

namespace platform::msgcrypto {

// The digests a CryptoAPI signer chooses from.
enum class DigestAlgorithm { Md2, Md5, Sha1 };

int DigestNid(DigestAlgorithm algorithm);
size_t DigestSize(DigestAlgorithm algorithm);

// The digest of `data` with the algorithm named by `nid`; Unsupported when there is none.
Result<Bytes> ComputeDigest(int nid, ByteView data);

// DER DigestInfo { AlgorithmIdentifier { nid, NULL }, OCTET STRING digest } (RFC 8017, 9.2).
Result<Bytes> EncodeDigestInfo(int nid, ByteView digest);

}  // namespace platform::msgcrypto
