/*
 * Turns certificate texts into parsed certificates and back, and derives what the pages show from
 * them: named fields, validity and the store kind code. CertificateDer and ParseText both go
 * through ParseCertificate, which accepts exactly one DER certificate, so they agree on what
 * counts as a certificate. The kind code combines the algorithm from AlgorithmOf with the
 * certificate's key usage.
 */
#include "outside/morvane/cert_text.h"

#include <openssl/x509v3.h>

#include "platform/base64.h"
#include "platform/hex.h"
#include "platform/local_time.h"
#include "signing/certs/cert_text.h"

namespace morvane {
namespace {

// Empty when the time cannot be converted to local time.
std::string LocalTime(const ASN1_TIME* time) {
  std::optional<std::tm> local = platform::LocalTimeOf(time);
  return local ? platform::TimeText(*local, platform::kDateTimeFormat) : std::string();
}

std::string Serial(const X509& cert) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(&cert);
  // ASN.1 keeps the magnitude of the serial and marks a negative one by its type, hence the "-"
  // prefix.
  std::string hex =
      platform::BytesToHex(ASN1_STRING_get0_data(serial), static_cast<size_t>(ASN1_STRING_length(serial)));
  return ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER ? "-" + hex : hex;
}

}  // namespace

platform::X509Ptr ParseCertificate(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  platform::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // Trailing bytes are rejected: a DER certificate followed by one extra byte leaves p short of
  // the end and yields null.
  if (!cert || p != der.data() + der.size()) return nullptr;
  return cert;
}

std::optional<std::vector<uint8_t>> CertificateDer(std::string_view text) {
  std::vector<uint8_t> der;
  // The certificate is parsed only to validate it; the DER bytes themselves are returned.
  if (text.empty() || !base64::Decode(text, der) || !ParseCertificate(der)) return std::nullopt;
  return der;
}

platform::X509Ptr ParseText(std::string_view text) {
  std::vector<uint8_t> der;
  if (text.empty() || !base64::Decode(text, der)) return nullptr;
  return ParseCertificate(der);
}

Algorithm AlgorithmOf(const X509& cert) {
  const EVP_PKEY* key = X509_get0_pubkey(&cert);
  // SM2 is recognised in three ways, tried in turn: a key typed SM2, an EC key whose group is
  // named SM2, and finally the certs library's classification, where 2 selects SM2.
  if (key && EVP_PKEY_is_a(key, "SM2")) return Algorithm::Sm2;
  if (key && EVP_PKEY_is_a(key, "EC")) {
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 && std::string_view(group) == "SM2") {
      return Algorithm::Sm2;
    }
  }
  return sablin::certs::GetCertAlgorithm(&cert) == 2 ? Algorithm::Sm2 : Algorithm::Rsa;
}

std::string CertificateField(long what, const X509& cert) {
  switch (what) {
    case 0: return sablin::certs::GetSubjectText(&cert);
    case 1: return sablin::certs::GetIssuerText(&cert);
    case 2: return Serial(cert);
    // Codes 3 and 4 have no case and fall through to the empty default.
    case 5: return LocalTime(X509_get0_notBefore(&cert));
    case 6: return LocalTime(X509_get0_notAfter(&cert));
    default: return {};
  }
}

bool IsOutsideValidity(const X509& cert) {
  // X509_cmp_current_time returns 0 for a malformed time, so an unreadable bound counts as
  // outside. A notBefore later than now, or a notAfter at or before now, also counts as outside.
  return X509_cmp_current_time(X509_get0_notBefore(&cert)) >= 0 ||
         X509_cmp_current_time(X509_get0_notAfter(&cert)) <= 0;
}

int StoreCertKind(const X509& cert, bool softwareKey) {
  int base = AlgorithmOf(cert) == Algorithm::Sm2 ? 20 : 10;
  // A software key overrides key usage: an SM2 certificate with one gives 23.
  if (softwareKey) return base + 3;
  // These OpenSSL getters take a non-const X509 because they compute cached extension data.
  uint32_t usage = X509_get_key_usage(const_cast<X509*>(&cert));
  bool hasUsage = X509_get_extension_flags(const_cast<X509*>(&cert)) & EXFLAG_KUSAGE;
  bool signs = usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION);
  bool encrypts = usage & (KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT | KU_KEY_AGREEMENT);
  // Encryption-only needs a key usage extension that allows encryption and no signing. RSA with
  // keyEncipherment alone gives 12; RSA with no extension, or with both uses, gives 11.
  return base + (hasUsage && encrypts && !signs ? 2 : 1);
}

}  // namespace morvane
