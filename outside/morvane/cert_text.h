#pragma once
// Certificates as Morvane hands them out: their text (Base64 of the DER, no line breaks) and the
// fields the pages show.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/openssl_ptr.h"

namespace morvane {

// The certificate when `der` is exactly one DER certificate; null otherwise.
platform::X509Ptr ParseCertificate(std::span<const uint8_t> der);

// The DER of a certificate text; nothing when the text is not Base64 of one certificate.
std::optional<std::vector<uint8_t>> CertificateDer(std::string_view text);

enum class Algorithm { Rsa, Sm2 };
// SM2 when the certificate's key is an SM2 key or it is signed with SM2; RSA otherwise.
Algorithm AlgorithmOf(const X509& cert);

// The certificate of a text; null when the text is not Base64 of one certificate.
platform::X509Ptr ParseText(std::string_view text);

// A field of a certificate (CP936): 0 the subject and 1 the issuer as "CN=...,OU=...,O=...,C=..."
// (most specific first), 2 the serial number in upper-case hexadecimal, 5 and 6 the start and end
// of validity as "YYYY-MM-DD HH:MM:SS" in local time. Empty for any other `what`.
std::string CertificateField(long what, const X509& cert);

// True when now lies outside the certificate's validity.
bool IsOutsideValidity(const X509& cert);

// The kind of a store certificate: 10 for RSA or 20 for SM2, plus 3 when the store keeps a software
// key for it, else 2 when its key usage allows encryption only, else 1 (signing).
int StoreCertKind(const X509& cert, bool softwareKey);

}  // namespace morvane
