/*
 * Finds the recipient certificate in the "MY" store, trying an exact issuer-and-serial match and
 * then the first entry whose serial alone compares equal. It fills the provider name, Base64 DER
 * and key usage class of the certificate found.
 */
#include "signing/sm2ops/recipient_lookup.h"

#include "platform/base64.h"
#include "signing/certs/cert_input.h"
#include "signing/certs/cert_record.h"
#include "signing/certs/cert_text.h"
#include "signing/frame/errors.h"

namespace sablin::sm2ops {

int32_t FindRecipient(const X509_NAME* issuer, const ASN1_INTEGER* serial, RecipientCertificate& out) {
  std::optional<platform::CertStore> store;
  if (int32_t code = certs::OpenMyStore(store); code != err::kSuccess) return code;
  const platform::StoreEntry* entry = store->FindByIssuerSerial(issuer, serial);
  for (const platform::StoreEntry& candidate : store->Entries()) {
    // The fallback scan runs only when the exact lookup found nothing; a null serial skips it and
    // ends in kNoPublicKeyCert.
    if (entry || !serial) break;
    if (ASN1_INTEGER_cmp(X509_get0_serialNumber(candidate.cert.get()), serial) == 0) entry = &candidate;
  }
  if (!entry) return err::kNoPublicKeyCert;
  out.cspName = certs::GetCspName(*entry);
  out.certificateBase64 = base64::Encode(entry->der);
  out.usage = certs::GetKeyUsageClass(entry->cert.get());
  return err::kSuccess;
}

}  // namespace sablin::sm2ops
