/*
 * Verifies SM2 seal signatures (SES_Signature) and reads their signer certificate.
 * VerifySm2SealSignature decodes the seal signature and checks the SM2 signature over the TBS_Sign
 * bytes as received. It then checks the seal's holder, the signing time against the certificate
 * and the seal, and the stamped hash. The first failing check decides the code.
 */
#include "seals/verify/sm2_seal.h"

#include <algorithm>
#include <vector>

#include "platform/base64.h"
#include "platform/msgcrypto/der.h"
#include "platform/openssl_ptr.h"
#include "seals/asn1/asn1_time.h"
#include "signing/frame/errors.h"
#include "signing/sm2ops/raw_signature.h"

namespace seals {
namespace {

namespace err = sablin::err;

bool Equal(std::span<const uint8_t> a, std::span<const uint8_t> b) { return std::ranges::equal(a, b); }

// The signing time: the UTCTime text of timeInfo.
std::optional<int64_t> SigningTime(const TBS_Sign& toSign) {
  const std::span<const uint8_t> text = StringBytes(toSign.timeInfo);
  int error = 0;
  // A nonzero error, such as text that is not a time, gives nothing, and Within then fails both
  // time checks.
  const int64_t seconds =
      Asn1TimeToTime(reinterpret_cast<const char*>(text.data()), static_cast<int>(text.size()), &error, 0);
  if (error != 0) return std::nullopt;
  return seconds;
}

// The TBS_Sign as it came, the first item inside the seal signature's SEQUENCE: what the signer
// signed. Nothing for an encoding this reader does not follow (an indefinite length).
std::optional<std::span<const uint8_t>> ReceivedToSign(std::span<const uint8_t> der) {
  platform::msgcrypto::der::Item outer, toSign;
  if (!platform::msgcrypto::der::ReadItem(der, outer)) return std::nullopt;
  std::span<const uint8_t> inside = outer.content;
  if (!platform::msgcrypto::der::ReadItem(inside, toSign)) return std::nullopt;
  // whole spans the TBS_Sign's tag, length and content, the exact bytes the signature covers.
  return toSign.whole;
}

bool Within(std::optional<int64_t> moment, std::optional<int64_t> from, std::optional<int64_t> to) {
  // Inclusive at both ends; a missing moment or bound fails.
  return moment && from && to && *moment >= *from && *moment <= *to;
}

}  // namespace

gm::Asn1Ptr<SES_Signature> DecodeSealSignature(std::string_view base64) {
  std::vector<uint8_t> der;
  if (!base64::Decode(base64, der)) return nullptr;
  return gm::DecodeDer<SES_Signature>(der);
}

std::string SignerCertificateBase64(const SES_Signature& signature) {
  const std::span<const uint8_t> cert = StringBytes(signature.toSign->cert);
  return base64::Encode(cert.data(), cert.size());
}

int32_t VerifySm2SealSignature(std::string_view hashBase64, std::string_view sealSignatureBase64) {
  std::vector<uint8_t> hash;
  if (!base64::Decode(hashBase64, hash) || hash.size() < 32) return err::kHashData;
  // Only the first 32 bytes are compared: a 48-byte hash is cut to 32, and a 31-byte one was
  // refused above.
  hash.resize(32);
  std::vector<uint8_t> der;
  gm::Asn1Ptr<SES_Signature> signature;
  if (base64::Decode(sealSignatureBase64, der)) signature = gm::DecodeDer<SES_Signature>(der);
  if (!signature) return err::kSealSignatureData;
  const TBS_Sign& toSign = *signature->toSign;

  // The signature over the TBS_Sign under the signer's certificate, checked as SM2VerifyWithCert
  // checks: the certificate, the signature's form, then the signature.
  const std::span<const uint8_t> certDer = StringBytes(toSign.cert);
  const std::shared_ptr<const sablin::sm2ops::DecodedCertificate> signer = sablin::sm2ops::DecodeCertificate(certDer);
  if (!signer) return err::kBase64ToBinary;
  X509* cert = signer->cert.get();
  std::optional<std::vector<uint8_t>> reencoded;
  std::optional<std::span<const uint8_t>> signedBytes = ReceivedToSign(der);
  if (!signedBytes) {
    // Re-encoding the decoded TBS_Sign is the fallback only when the received bytes cannot be
    // walked; otherwise the signature is checked over the bytes as they arrived.
    reencoded = gm::EncodeDer(toSign);
    if (!reencoded) return err::kSealSignatureData;
    signedBytes = *reencoded;
  }
  const std::optional<sablin::sm2ops::Sm2PublicKey>& key = signer->key;
  // Without a public key the digest is left default, and VerifyDigest receives the empty key to
  // decide.
  const gm::Sm2Value e = key ? sablin::sm2ops::MessageDigest::Of(*key, *signedBytes) : gm::Sm2Value{};
  const std::span<const uint8_t> value = StringBytes(signature->signature);
  // VerifyDigest takes the signature value as Base64, so the raw bytes are encoded again.
  if (int32_t code = sablin::sm2ops::VerifyDigest(base64::Encode(value.data(), value.size()), key, e)) return code;

  const SES_ESPropertyInfo& property = *toSign.seal->esealInfo->property;
  // Only the seal's holder may stamp with it.
  if (!Equal(StringBytes(property.certList), certDer)) return err::kSealNoRight;

  const std::optional<int64_t> signedAt = SigningTime(toSign);
  if (!Within(signedAt, TimeSeconds(X509_get0_notBefore(cert)), TimeSeconds(X509_get0_notAfter(cert)))) {
    return err::kSealSignerExpired;
  }
  if (!Within(signedAt, TimeSeconds(property.validStart), TimeSeconds(property.validEnd))) return err::kSealExpired;

  const std::span<const uint8_t> dataHash = StringBytes(toSign.dataHash);
  // A dataHash shorter than 32 bytes counts as tampered, as does any mismatch in its first 32.
  if (dataHash.size() < 32 || !Equal(dataHash.first(32), hash)) return err::kSealTampered;
  return err::kSuccess;
}

}  // namespace seals
