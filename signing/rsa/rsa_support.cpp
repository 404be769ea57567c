#include "signing/rsa/rsa_support.h"

#include <algorithm>

#include "platform/base64.h"
#include "platform/msgcrypto/openssl.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"

namespace sablin::rsa {

DigestAlgorithm SignDigest() {
  // Any name but these two signs with SHA-1, unknown and misspelt ones included: SetAlgorithm
  // stores what it is given unchecked, and callers rely on the default. Deliberate, not an oversight.
  const std::string& name = State().signAlgorithm;
  if (name == "MD5RSA") return DigestAlgorithm::Md5;
  if (name == "MD2RSA") return DigestAlgorithm::Md2;
  return DigestAlgorithm::Sha1;
}

ContentCipher SymmetricCipher() {
  // Any name but "DESCBC" means 3DES-CBC, for the same reason as SHA-1 above.
  return State().symmetricAlgorithm == "DESCBC" ? ContentCipher::DesCbc : ContentCipher::TripleDesCbc;
}

int32_t LookupSignerCertificate(std::string_view filter, FilterKind kind, CertInfoRecord* record, Signer& signer) {
  if (!record) return err::kParameter;
  if (!filter.empty()) {
    *record = CertInfoRecord{};
    std::string text(filter);
    // A failed or cancelled choice leaves the record without a certificate, reported below.
    (void)SetCert("SC", kind == FilterKind::Subject ? text.c_str() : "", kind == FilterKind::Serial ? text.c_str() : "",
                  "", "", "", record);
  }
  if (!certs::HasCertificate(*record)) return err::kCertNotFound;
  platform::X509Ptr cert;
  std::optional<Bytes> der = certs::DecodeCertificateDer(certs::FieldText(record->certificate), cert);
  if (!der) return err::kBase64ToBinary;
  if (int32_t code = OpenMyStore(signer.store); code != err::kSuccess) return code;
  // The very certificate of the record first; another certificate of the same key only without it.
  signer.entry = signer.store->FindByDer(*der);
  if (!signer.entry) signer.entry = signer.store->FindByPublicKey(platform::PublicKeyInfo(cert.get()));
  return signer.entry ? err::kSuccess : err::kCertNotFound;
}

platform::msgcrypto::RecipientLookup RecipientsIn(const platform::CertStore& store) {
  return [&store](const X509_NAME* issuer,
                  const ASN1_INTEGER* serial) -> std::optional<platform::msgcrypto::RecipientKey> {
    const platform::StoreEntry* entry = store.FindByIssuerSerial(issuer, serial);
    if (!entry) return std::nullopt;
    platform::EvpPkeyPtr key = store.PrivateKey(*entry);
    if (!key || !X509_up_ref(entry->cert.get())) return std::nullopt;
    return platform::msgcrypto::RecipientKey{platform::X509Ptr(entry->cert.get()), std::move(key)};
  };
}

int32_t FillSignerRecord(X509* signer, CertInfoRecord* record) {
  CertInfoRecord filled{};
  if (certs::FillCertInfoRecord(platform::EncodeDer<X509>(signer, i2d_X509), "", filled) != certs::FillResult::Filled) {
    return err::kVerify;
  }
  *record = filled;
  return err::kSuccess;
}

int32_t CodeFor(Failure failure, int32_t operationCode) {
  switch (failure) {
    case Failure::None: return err::kSuccess;
    case Failure::NoMemory: return err::kMemory;
    case Failure::NoContent: return err::kBufferLength;
    case Failure::Unreadable: return err::kOpenFile;
    default: return operationCode;
  }
}

int32_t ContentAsText(const Bytes& content, std::string& text) {
  if (std::find(content.begin(), content.end(), 0) != content.end()) return err::kSourceData;
  text.assign(content.begin(), content.end());
  return err::kSuccess;
}

}  // namespace sablin::rsa
