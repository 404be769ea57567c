#include "signing/certs/cert_record.h"

#include "platform/hex.h"
#include "signing/base64/base64.h"
#include "signing/certs/cert_text.h"
#include "signing/certs/der.h"

namespace sablin::certs {

std::string GetCspName(const platform::StoreEntry& entry) {
  return entry.keyProvider ? entry.keyProvider->providerName : std::string();
}

FillResult FillCertInfoRecord(std::span<const uint8_t> der, std::string_view cspName, CertInfoRecord& record) {
  const unsigned char* p = der.data();
  platform::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  auto serial = CertificateSerialBytes(der);
  if (!cert || p != der.data() + der.size() || !serial) return FillResult::NotACertificate;
  std::string base64 = base64::Encode(der.data(), der.size());
  if (base64.size() >= sizeof record.certificate) return FillResult::TooLarge;

  CertInfoRecord filled{};
  filled.usage = GetKeyUsageClass(cert.get());
  filled.algorithm = GetCertAlgorithm(cert.get());
  SetFieldText(filled.subjectCN, GetSubjectAttribute(cert.get(), kOidCommonName));
  SetFieldText(filled.serialNumber, platform::BytesToHex(serial->data(), serial->size()));
  SetFieldText(filled.email, GetSubjectAttribute(cert.get(), kOidEmail));
  SetFieldText(filled.issuerCN, GetIssuerAttribute(cert.get(), kOidCommonName));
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
