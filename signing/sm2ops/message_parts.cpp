/*
 * Small helpers shared by the SM2 messages: comparing an algorithm object with a dotted
 * identifier, building an SM3/SM2 SignerInfo, taking the certificate from a signer record, and
 * refilling that record after a verification.
 */
#include "signing/sm2ops/message_parts.h"

#include "platform/base64.h"
#include "signing/certs/cert_input.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/errors.h"
#include "signing/gm/asn1/oids.h"

namespace sablin::sm2ops {

bool IsOid(const ASN1_OBJECT* object, std::string_view dotted) { return gm::ObjectToText(object) == dotted; }

platform::msgcrypto::SignerInfoPtr Sm2SignerInfo(X509* signer, ByteView signatureDer) {
  gm::ObjectPtr sm3 = gm::ObjectFromText(gm::oid::kSm3), sm2 = gm::ObjectFromText(gm::oid::kSm2Sign);
  // Null when either identifier object cannot be made.
  if (!sm3 || !sm2) return nullptr;
  return platform::msgcrypto::SignerInfoOf(signer, sm3.get(), sm2.get(), signatureDer);
}

int32_t RecordCertificate(const CertInfoRecord* record, platform::X509Ptr& cert) {
  if (!record) return err::kParameter;
  if (!certs::HasCertificate(*record)) return err::kCertNotFound;
  return certs::DecodeCertificate(certs::FieldText(record->certificate), cert);
}

int32_t FillSignerRecord(X509* signer, CertInfoRecord& record) {
  // The record is filled into a zeroed copy and assigned only on success, so a failure leaves the
  // caller's record unchanged. The provider name is copied out of it first.
  CertInfoRecord filled{};
  std::string provider(certs::FieldText(record.cspName));
  if (certs::FillCertInfoRecord(CertificateBytes(signer), provider, filled) != certs::FillResult::Filled) {
    return err::kVerify;
  }
  record = filled;
  return err::kSuccess;
}

}  // namespace sablin::sm2ops
