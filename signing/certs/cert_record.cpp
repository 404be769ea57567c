/*
 * Fills a certificate record from DER bytes, using OpenSSL for the texts and a direct walk of the
 * DER for the serial number. The record is built in a zeroed local and copied in only when the
 * certificate parses and its Base64 fits, so a failed fill leaves the caller's record as it was.
 */
#include "signing/certs/cert_record.h"

#include "platform/base64.h"
#include "platform/hex.h"
#include "platform/msgcrypto/der.h"
#include "platform/openssl_ptr.h"
#include "signing/certs/cert_text.h"

namespace sablin::certs {
namespace {

namespace der = platform::msgcrypto::der;

// The serial number of a DER certificate: the content octets of its INTEGER exactly as encoded,
// most significant first, a leading 00 sign byte included.
std::optional<std::span<const uint8_t>> CertificateSerialBytes(std::span<const uint8_t> bytes) {
  // Walks Certificate, then TBSCertificate, then its first field. That field is the explicit [0]
  // version when present, so one more item is read before the INTEGER serial is expected.
  der::Item certificate, tbs, item;
  if (!der::ReadItem(bytes, der::kSequence, certificate)) return std::nullopt;
  std::span<const uint8_t> body = certificate.content;
  if (!der::ReadItem(body, der::kSequence, tbs)) return std::nullopt;
  std::span<const uint8_t> fields = tbs.content;
  if (!der::ReadItem(fields, item)) return std::nullopt;
  if (item.tag == der::kContextConstructed0 && !der::ReadItem(fields, item)) return std::nullopt;
  if (item.tag != der::kInteger) return std::nullopt;
  // The span points into the caller's bytes and is valid only while they are.
  return item.content;
}

}  // namespace

std::string GetCspName(const platform::StoreEntry& entry) {
  // An entry without a key provider gives an empty name.
  return entry.keyProvider ? entry.keyProvider->providerName : std::string();
}

FillResult FillCertInfoRecord(std::span<const uint8_t> der, std::string_view cspName, CertInfoRecord& record) {
  platform::X509Ptr cert = platform::DecodeWhole<X509, d2i_X509, X509_free>(der);
  auto serial = CertificateSerialBytes(der);
  // Both parses must succeed: OpenSSL supplies the texts, and the DER walk supplies the serial
  // bytes as encoded.
  if (!cert || !serial) return FillResult::NotACertificate;
  std::string base64 = base64::Encode(der.data(), der.size());
  // The test is >=, so at least one zero byte follows the Base64 in the zeroed field and keeps it
  // NUL-terminated.
  if (base64.size() >= sizeof record.certificate) return FillResult::TooLarge;

  CertInfoRecord filled{};
  filled.usage = GetKeyUsageClass(cert.get());
  filled.algorithm = GetCertAlgorithm(cert.get());
  SetFieldText(filled.subjectCN, GetSubjectAttribute(cert.get(), kOidCommonName));
  // The hex comes from the encoded octets, so a serial with a leading 00 sign byte keeps "00" in
  // front.
  SetFieldText(filled.serialNumber, platform::BytesToHex(serial->data(), serial->size()));
  SetFieldText(filled.email, GetSubjectAttribute(cert.get(), kOidEmail));
  SetFieldText(filled.issuerCN, GetIssuerAttribute(cert.get(), kOidCommonName));
  // Copied whole rather than through SetFieldText, since it was already checked to fit and must
  // not be cut.
  std::memcpy(filled.certificate, base64.data(), base64.size());
  SetFieldText(filled.validFrom, LocalTimeText(X509_get0_notBefore(cert.get()), false));
  SetFieldText(filled.validTo, LocalTimeText(X509_get0_notAfter(cert.get()), false));
  SetFieldText(filled.cspName, cspName);
  record = filled;
  return FillResult::Filled;
}

FillResult FillCertInfoRecord(const platform::StoreEntry& entry, CertInfoRecord& record) {
  return FillCertInfoRecord(entry.der, GetCspName(entry), record);
}

}  // namespace sablin::certs
