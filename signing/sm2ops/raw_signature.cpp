/*
 * Signs with the key of the connected USB device and checks SM2 signatures against certificates.
 * KeySigner::Open reads the device's signing public key; the digest needs that key, so Open must
 * come before MessageDigest::Of or DigestFile. Sign then has the device sign the digest and
 * encodes a DER SM2Signature. Verification decodes the signature and the certificate's key, hashes
 * with that key, and checks the signature on the curve in software. Both signer methods use the
 * connection of the global state's SKF session.
 */
#include "signing/sm2ops/raw_signature.h"

#include <algorithm>
#include <optional>

#include "platform/base64.h"
#include "platform/msgcrypto/openssl.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/gm/asn1/gm_asn1.h"
#include "signing/gm/asn1/sm2_der.h"
#include "signing/skf/key_search.h"

namespace sablin::sm2ops {
namespace {

// The value of a DER SM2Signature given as Base64: -10101028 when it is none, -10101020 when R
// or S cannot be an SM2 value.
[[nodiscard]] int32_t DecodeSignature(std::string_view base64, gm::Sm2SignatureValue& value) {
  std::vector<uint8_t> der;
  if (!base64::Decode(base64, der)) return err::kDataFormat;
  gm::Asn1Ptr<SM2Signature> parsed = gm::DecodeDer<SM2Signature>(der);
  if (!parsed) return err::kDataFormat;
  // A lenient parse first: a negative number, which is not of type V_ASN1_INTEGER, or a value
  // longer than 32 bytes gives kVerify rather than a format error.
  for (const ASN1_INTEGER* v : {parsed->R, parsed->S}) {
    if (ASN1_STRING_type(v) != V_ASN1_INTEGER || ASN1_STRING_length(v) > 32) return err::kVerify;
  }
  // A second, strict decode, so that only DER is taken.
  std::optional<gm::Sm2SignatureValue> strict = gm::DecodeSm2Signature(der);
  if (!strict) return err::kDataFormat;  // BER, not DER
  value = *strict;
  return err::kSuccess;
}

// The SM2 key of a certificate given as Base64: -10101009 when it is no certificate; nothing (and
// 0) when its key is no SM2 key.
[[nodiscard]] int32_t DecodeCertificateKey(std::string_view base64, std::optional<Sm2PublicKey>& key) {
  std::vector<uint8_t> der;
  if (!base64::Decode(base64, der)) return err::kBase64ToBinary;
  // A certificate whose key is not SM2 still succeeds here with an empty `key`; the callers turn
  // that into kVerify.
  std::shared_ptr<const DecodedCertificate> cert = DecodeCertificate(der);
  if (!cert) return err::kBase64ToBinary;
  key = cert->key;
  return err::kSuccess;
}

[[nodiscard]] int32_t Check(const Sm2PublicKey& key, const gm::Sm2SignatureValue& signature, const gm::Sm2Value& e) {
  gm::Sm2Curve curve;
  gm::Sm2SignRecord record;
  record.x = key.x;
  record.y = key.y;
  record.e = e;
  record.r = signature.r;
  record.s = signature.s;
  // A curve that cannot be set up also reads as kVerify.
  return curve.InitDefault() && curve.VerifyDigest(record) ? err::kSuccess : err::kVerify;
}

}  // namespace

int32_t KeySigner::Open() {
  const skf::KeyConnection* connection = State().skfSession.connection.get();
  // Both device functions must be present before either is called; otherwise the result is
  // kLoadLibrary.
  if (!connection) return err::kConnectDevice;
  const skf::SkfLibrary& library = connection->library();
  if (!library.Has({skf::Function::ExportPublicKey, skf::Function::ECCSignData})) return err::kLoadLibrary;
  skfapi::ECCPUBLICKEYBLOB blob;
  if (library.ExportPublicKey(connection->container(), connection->signPair(), blob) != skfapi::SAR_OK) {
    return err::kNoPublicKeyCert;
  }
  // A 256-bit coordinate fills the last 32 bytes of its field.
  std::copy_n(blob.XCoordinate + 32, 32, key_.x.begin());
  std::copy_n(blob.YCoordinate + 32, 32, key_.y.begin());
  return err::kSuccess;
}

int32_t KeySigner::Sign(const gm::Sm2Value& e, std::vector<uint8_t>& der) const {
  const skf::KeyConnection* connection = State().skfSession.connection.get();
  if (!connection) return err::kConnectDevice;
  skfapi::ECCSIGNATUREBLOB blob;
  if (connection->library().SignDigest(connection->container(), e, blob) != skfapi::SAR_OK) return err::kSign;
  // Only the last 32 bytes of the blob's r and s fields are used. An empty encoding is reported as
  // kSign.
  der = gm::EncodeSm2Signature(std::span(blob.r).last(32), std::span(blob.s).last(32));
  return der.empty() ? err::kSign : err::kSuccess;
}

int32_t SignMessage(std::span<const uint8_t> message, std::string& base64) {
  KeySigner signer;
  std::vector<uint8_t> der;
  int32_t code = signer.Open();
  // The signer's public key goes into the digest, so Open must succeed first.
  if (code == err::kSuccess) code = signer.Sign(MessageDigest::Of(signer.key(), message), der);
  if (code == err::kSuccess) base64 = base64::Encode(der);
  return code;
}

int32_t SignFile(std::string_view path, std::string& base64) {
  KeySigner signer;
  // The device is checked before the file is opened, so a missing device is reported ahead of a
  // missing file.
  if (int32_t code = signer.Open(); code != err::kSuccess) return code;
  std::optional<platform::File> file = platform::File::Open(path);
  if (!file) return err::kOpenFile;
  gm::Sm2Value e;
  std::vector<uint8_t> der;
  int32_t code = DigestFile(*file, signer.key(), e);
  if (code == err::kSuccess) code = signer.Sign(e, der);
  if (code == err::kSuccess) base64 = base64::Encode(der);
  return code;
}

int32_t SM2VerifyWithCert(std::string_view signatureBase64, std::span<const uint8_t> message,
                          std::string_view certificateBase64) {
  std::optional<Sm2PublicKey> key;
  gm::Sm2SignatureValue signature;
  // The certificate is decoded before the signature, so a bad certificate is reported first.
  // VerifyFileSignature checks them in the opposite order.
  int32_t code = DecodeCertificateKey(certificateBase64, key);
  if (code == err::kSuccess) code = DecodeSignature(signatureBase64, signature);
  if (code != err::kSuccess) return code;
  // A non-SM2 key is refused only after both inputs have decoded.
  if (!key) return err::kVerify;
  return Check(*key, signature, MessageDigest::Of(*key, message));
}

int32_t VerifyDigest(std::string_view signatureBase64, const std::optional<Sm2PublicKey>& key, const gm::Sm2Value& e) {
  gm::Sm2SignatureValue signature;
  if (int32_t code = DecodeSignature(signatureBase64, signature); code != err::kSuccess) return code;
  return key ? Check(*key, signature, e) : err::kVerify;
}

int32_t VerifyFileSignature(std::string_view signatureBase64, platform::File& data,
                            std::string_view certificateBase64) {
  std::optional<Sm2PublicKey> key;
  gm::Sm2SignatureValue signature;
  // Both the signature and the certificate are checked before the data file is read.
  int32_t code = DecodeSignature(signatureBase64, signature);
  if (code == err::kSuccess) code = DecodeCertificateKey(certificateBase64, key);
  if (code != err::kSuccess) return code;
  gm::Sm2Value e{};
  // The file is hashed only when there is a key. Without one, `e` stays zero and VerifyDigest
  // returns kVerify after decoding the signature again.
  if (key) {
    if (int32_t read = DigestFile(data, *key, e); read != err::kSuccess) return read;
  }
  return VerifyDigest(signatureBase64, key, e);
}

}  // namespace sablin::sm2ops
