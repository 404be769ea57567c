#pragma once
// Parts that the GM/T 0010 messages of the SM2 operations share: algorithm identifiers, the signer
// info, certificates as Base64, and the signer record that a verification fills.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <openssl/x509.h>

#include "platform/msgcrypto/signed_data.h"
#include "signing/certs/cert_input.h"
#include "signing/sablin.h"

namespace sablin::sm2ops {

using ByteView = std::span<const uint8_t>;
using certs::CertificateBase64;
using certs::CertificateBytes;

// The identifier is the dotted one (a null object is none).
bool IsOid(const ASN1_OBJECT* object, std::string_view dotted);

// The SignerInfo of an SM2 signer: version 1, the certificate's issuer and serial number, SM3,
// no attributes, SM2 signature (1.2.156.10197.1.301.1), the DER SM2Signature in clear.
platform::msgcrypto::SignerInfoPtr Sm2SignerInfo(X509* signer, ByteView signatureDer);

// The certificate a signing export puts in its message, from the signer record: -10101001 for no
// record, -10101018 when it holds no certificate, -10101009 when that is not one.
[[nodiscard]] int32_t RecordCertificate(const CertInfoRecord* record, platform::X509Ptr& cert);

// After a verification: the record zeroed and filled with the signer's certificate, its provider
// name kept as it was. -10101020 when the record cannot hold the certificate (nothing changed).
[[nodiscard]] int32_t FillSignerRecord(X509* signer, CertInfoRecord& record);

}  // namespace sablin::sm2ops
