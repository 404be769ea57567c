#pragma once
// Reading and verifying the seal signature of an SM2 signer (SES_Signature).
#include <cstdint>
#include <string>
#include <string_view>

#include "seals/asn1/seal_asn1.h"

namespace seals {

// Base64 of one DER SES_Signature, nothing after it; null otherwise.
gm::Asn1Ptr<SES_Signature> DecodeSealSignature(std::string_view base64);

// The signer's certificate (the TBS_Sign's) as Base64.
std::string SignerCertificateBase64(const SES_Signature& signature);

// Verifies a seal signature against the hash of the stamped data, in this order: the hash (its
// first 32 bytes; -10101031 when shorter or not Base64), the seal signature (-1012), the signature
// over the DER of the TBS_Sign under the signer's certificate (the codes of SM2VerifyWithCert),
// the seal's certificate being the signer's (-1014), the signing time within the certificate's
// validity (-1016) and within the seal's (-1017), both bounds included, and the hash (-1018). A
// time that does not convert fails its check.
[[nodiscard]] int32_t VerifySm2SealSignature(std::string_view hashBase64, std::string_view sealSignatureBase64);

}  // namespace seals
