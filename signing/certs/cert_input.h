#pragma once
// Certificates that callers pass as Base64 of their DER, and the user's "MY" store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/certstore/cert_store.h"

namespace sablin::certs {

// The DER of a certificate given as Base64; nothing when the text does not decode or the bytes
// are not exactly one certificate.
std::optional<std::vector<uint8_t>> DecodeCertificateDer(std::string_view base64, platform::X509Ptr& cert);

// The same as a code: 0 or -10101009.
[[nodiscard]] int32_t DecodeCertificate(std::string_view base64, platform::X509Ptr& cert);

// The other way: the DER of a certificate, and its Base64; empty when it cannot be encoded.
std::vector<uint8_t> CertificateBytes(X509* cert);
std::string CertificateBase64(X509* cert);

// The user's "MY" store: 0 or -10101010.
[[nodiscard]] int32_t OpenMyStore(std::optional<platform::CertStore>& store);

}  // namespace sablin::certs
