/*
 * Builds an SM2 seal signature in two steps, with the signing done by the caller in between.
 * PrepareSm2Stamp decodes the chosen seal and requires that its holder certificate equal the
 * signer's. It then fills a fresh SES_Signature's TBS_Sign with the seal, SM2-with-SM3, the UTC
 * time, the hash and the signer's DER, and returns that TBS_Sign as DER to sign. FinishSm2Stamp
 * sets the signature value into the same SES_Signature, which the caller keeps alive, and returns
 * it whole as Base64.
 */
#include "seals/stamp/sm2_stamp.h"

#include <ctime>

#include <openssl/objects.h>

#include "signing/base64/base64.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/errors.h"

namespace seals {
namespace {

namespace err = sablin::err;

// "YYMMDDHHMMSSZ" of a moment before 2050.
std::optional<std::string> UtcTimeText(int64_t now) {
  // For example, a `now` of 0 gives "700101000000Z". The two-digit year is why later moments are
  // refused.
  if (now < 0 || now >= 2524608000) return std::nullopt;
  const std::time_t moment = static_cast<std::time_t>(now);
  std::tm fields{};
  if (!gmtime_r(&moment, &fields)) return std::nullopt;
  char text[16];
  // Thirteen characters and the NUL fit in the 16-byte buffer.
  std::strftime(text, sizeof text, "%y%m%d%H%M%SZ", &fields);
  return std::string(text);
}

}  // namespace

int32_t PrepareSm2Stamp(std::string_view sealBase64, const CertInfoRecord& signer, std::string_view hashBase64,
                        int64_t now, gm::Asn1Ptr<SES_Signature>& signature, std::vector<uint8_t>& toSignDer) {
  std::vector<uint8_t> bytes;
  gm::Asn1Ptr<SESeal> seal;
  if (base64::Decode(sealBase64, bytes)) seal = gm::DecodeDer<SESeal>(bytes);
  if (!seal) return err::kSealData;
  const std::span<const uint8_t> holder = StringBytes(seal->esealInfo->property->certList);
  const std::string_view certificate = sablin::certs::FieldText(signer.certificate);
  // The holder certificate is compared as Base64 text with the signer's field, so both must encode
  // the same bytes the same way.
  if (base64::Encode(holder.data(), holder.size()) != certificate) return err::kSealNoRight;
  std::vector<uint8_t> hash;
  if (!base64::Decode(hashBase64, hash) || hash.size() < 32) return err::kHashData;
  // Only the first 32 bytes are signed. For example, a 48-byte hash keeps its first 32 bytes.
  hash.resize(32);
  std::vector<uint8_t> certificateDer;
  if (!base64::Decode(certificate, certificateDer)) return err::kBase64ToBinary;
  std::optional<std::string> time = UtcTimeText(now);
  if (!time) return err::kSign;

  signature.reset(SES_Signature_new());
  if (!signature) return err::kMemory;
  TBS_Sign* toSign = signature->toSign;
  SESeal_free(toSign->seal);
  // Ownership of the decoded seal passes into the signature after the default one is freed, so it
  // is freed once, with `signature`.
  toSign->seal = seal.release();
  ASN1_OBJECT_free(toSign->signatureAlgorithm);
  // With 1, only the numeric OID form is accepted; a null result is checked in the condition
  // below.
  toSign->signatureAlgorithm = OBJ_txt2obj(kOidSm2WithSm3, 1);
  if (!ASN1_INTEGER_set(toSign->version, 1) ||
      !SetBitStringBytes(toSign->timeInfo, std::span(reinterpret_cast<const uint8_t*>(time->data()), time->size())) ||
      !SetBitStringBytes(toSign->dataHash, hash) || !toSign->signatureAlgorithm ||
      !ASN1_OCTET_STRING_set(toSign->cert, certificateDer.data(), static_cast<int>(certificateDer.size()))) {
    // On failure the partly filled structure stays owned by the caller's `signature`.
    return err::kMemory;
  }
  std::optional<std::vector<uint8_t>> der = gm::EncodeDer(*toSign);
  if (!der) return err::kSign;
  toSignDer = std::move(*der);
  return err::kSuccess;
}

int32_t FinishSm2Stamp(SES_Signature& signature, std::string_view signatureBase64, std::string& out) {
  std::vector<uint8_t> value;
  // An empty signature value is rejected like an undecodable one.
  if (!base64::Decode(signatureBase64, value) || value.empty() || !SetBitStringBytes(signature.signature, value)) {
    return err::kSign;
  }
  std::optional<std::vector<uint8_t>> der = gm::EncodeDer(signature);
  if (!der) return err::kSign;
  out = base64::Encode(*der);
  return err::kSuccess;
}

}  // namespace seals
