#pragma once
// Raw RSA signature values (RSASSA-PKCS1-v1_5, least significant byte first, in Base64) with the
// digest given by the caller. The exports pass the digest that SignAlgorithm names; the seals pass
// SHA-1 whatever it names. Each step returns 0 or the code that the export sets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/msgcrypto/rsa_signature.h"
#include "signing/rsa/rsa_support.h"

namespace sablin::rsa {

// The key that signs: the signer as LookupSignerCertificate finds it with the serial filter, then
// its private key (AcquirePrivateKey; -10101013 when it is not at hand).
struct RawSigner {
  std::optional<platform::msgcrypto::RsaSigner> key;
};
[[nodiscard]] int32_t PrepareRawSigner(std::string_view serialFilter, CertInfoRecord* record, RawSigner& signer);

// The data in memory, or fed piece by piece from a file (-10101025 when it cannot be read).
[[nodiscard]] int32_t SignRawData(const RawSigner& signer, DigestAlgorithm digest,
                                  const platform::msgcrypto::ContentFeed& data, std::string& signatureBase64);
// A digest value given in Base64 must be exactly as long as the digest's values (16 for MD2 and
// MD5, 20 for SHA-1), else -10101031.
[[nodiscard]] int32_t SignRawHash(const RawSigner& signer, DigestAlgorithm digest, std::string_view hashBase64,
                                  std::string& signatureBase64);

// The key that verifies: the RSA key of a certificate given in Base64 (-10101009 when it is not a
// certificate, -10101015 when its key is not RSA). No key container is involved.
struct RawVerifier {
  platform::X509Ptr cert;
  EVP_PKEY* key = nullptr;
};
[[nodiscard]] int32_t PrepareRawVerifier(std::string_view certificateBase64, RawVerifier& verifier);

// -10101020 when the value does not verify, a value of another length than the modulus too.
[[nodiscard]] int32_t VerifyRawData(const RawVerifier& verifier, DigestAlgorithm digest,
                                    std::string_view signatureBase64, const platform::msgcrypto::ContentFeed& data);
[[nodiscard]] int32_t VerifyRawHash(const RawVerifier& verifier, DigestAlgorithm digest,
                                    std::string_view signatureBase64, std::string_view hashBase64);

// The steps together, for callers inside the library (the seals).
[[nodiscard]] int32_t SignHashWith(DigestAlgorithm digest, std::string_view serialFilter, std::string_view hashBase64,
                                   CertInfoRecord* record, std::string& signatureBase64);
[[nodiscard]] int32_t SignDataWith(DigestAlgorithm digest, std::string_view serialFilter, ByteView data,
                                   CertInfoRecord* record, std::string& signatureBase64);
[[nodiscard]] int32_t VerifyHashWith(DigestAlgorithm digest, std::string_view signatureBase64,
                                     std::string_view hashBase64, std::string_view certificateBase64);
[[nodiscard]] int32_t VerifyDataWith(DigestAlgorithm digest, std::string_view signatureBase64, ByteView data,
                                     std::string_view certificateBase64);

}  // namespace sablin::rsa
