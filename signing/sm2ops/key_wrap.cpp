/*
 * Makes the 16-byte content key of an envelope and wraps it. The key is filled from the random
 * source, SM2-encrypted to a public key as a DER SM2Cipher, and put into a RecipientInfo naming
 * the recipient certificate; WrapForRecipient runs these steps in that order. MakeWrappedKeyBlob
 * goes the other way: it lays a decoded SM2Cipher into the fixed 256-byte blob that the device
 * library reads.
 */
#include "signing/sm2ops/key_wrap.h"

#include <algorithm>

#include <openssl/pkcs7.h>

#include "platform/msgcrypto/openssl.h"
#include "platform/random.h"
#include "signing/certs/cert_input.h"
#include "signing/frame/errors.h"
#include "signing/gm/asn1/oids.h"

namespace sablin::sm2ops {
namespace {

using RecipientInfoPtr = platform::OpensslPtr<PKCS7_RECIP_INFO, PKCS7_RECIP_INFO_free>;

}  // namespace

int32_t NewContentKey(ContentKey& key) {
  return platform::RandomBytes(key.bytes.data(), key.bytes.size()) ? err::kSuccess : err::kRandom;
}

int32_t WrapContentKey(const ContentKey& key, const Sm2PublicKey& recipient, std::vector<uint8_t>& sm2Cipher) {
  gm::Sm2Curve curve;
  gm::Sm2CipherRecord record;
  record.message = key.bytes;
  record.x = recipient.x;
  record.y = recipient.y;
  // A failure to set up the curve and a failure to encrypt are both reported as kRandom.
  if (!curve.InitDefault() || !curve.Encrypt(record)) return err::kRandom;
  sm2Cipher = gm::EncodeSm2Cipher(record);
  OPENSSL_cleanse(record.c2.data(), record.c2.size());
  // An empty encoding is reported as kRandom as well.
  return sm2Cipher.empty() ? err::kRandom : err::kSuccess;
}

std::vector<uint8_t> BuildSm2RecipientInfo(X509* recipient, ByteView sm2Cipher) {
  RecipientInfoPtr info(PKCS7_RECIP_INFO_new());
  gm::ObjectPtr algorithm = gm::ObjectFromText(gm::oid::kSm2Encrypt);
  if (!info || !algorithm || !platform::msgcrypto::SetIssuerAndSerial(info->issuer_and_serial, recipient) ||
      !ASN1_INTEGER_set(info->version, 0) ||
      !X509_ALGOR_set0(info->key_enc_algor, algorithm.get(), V_ASN1_NULL, nullptr)) {
    return {};
  }
  // On success X509_ALGOR_set0 owns the object, so it is released only after that call has
  // succeeded. On any earlier return the smart pointer still frees it.
  algorithm.release();
  if (!ASN1_OCTET_STRING_set(info->enc_key, sm2Cipher.data(), static_cast<int>(sm2Cipher.size()))) return {};
  return platform::EncodeDer<PKCS7_RECIP_INFO>(info.get(), i2d_PKCS7_RECIP_INFO);
}

int32_t WrapForRecipient(std::string_view recipientCertificateBase64, ContentKey& key,
                         std::vector<uint8_t>& recipientInfo) {
  // The key is made before the certificate is read, so `key` is filled even when a later step
  // fails.
  if (int32_t code = NewContentKey(key); code != err::kSuccess) return code;
  platform::X509Ptr recipient;
  if (int32_t code = certs::DecodeCertificate(recipientCertificateBase64, recipient); code != err::kSuccess)
    return code;
  std::optional<Sm2PublicKey> publicKey = CertificateKey(recipient.get());
  // A certificate whose key is not an SM2 point gets the same code as one that is no certificate.
  if (!publicKey) return err::kBase64ToBinary;
  std::vector<uint8_t> wrapped;
  if (int32_t code = WrapContentKey(key, *publicKey, wrapped); code != err::kSuccess) return code;
  recipientInfo = BuildSm2RecipientInfo(recipient.get(), wrapped);
  return recipientInfo.empty() ? err::kCreateEnvelope : err::kSuccess;
}

std::optional<WrappedKeyBlob> MakeWrappedKeyBlob(const gm::Sm2CipherValue& cipher) {
  // The length check keeps the copy at 164 inside the array: 164 + 92 = 256.
  if (cipher.cipherText.size() > kMaxWrappedCipherText) return std::nullopt;
  WrappedKeyBlob blob{};
  // A 32-byte X fills bytes 32..63 and a 32-byte Y fills bytes 96..127; the zeros before them come
  // from the value-initialised blob.
  std::copy(cipher.x.begin(), cipher.x.end(), blob.begin() + 32);
  std::copy(cipher.y.begin(), cipher.y.end(), blob.begin() + 96);
  std::copy(cipher.hash.begin(), cipher.hash.end(), blob.begin() + 128);
  const uint32_t length = static_cast<uint32_t>(cipher.cipherText.size());
  // Little-endian: a length of 16 gives the bytes 16, 0, 0, 0 at 160..163.
  for (int i = 0; i < 4; ++i) blob[160 + i] = static_cast<uint8_t>(length >> (8 * i));
  std::copy(cipher.cipherText.begin(), cipher.cipherText.end(), blob.begin() + 164);
  return blob;
}

}  // namespace sablin::sm2ops
