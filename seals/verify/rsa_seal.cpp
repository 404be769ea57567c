/*
 * Builds and reads the PKCS #7 seal signatures of RSA signers with OpenSSL. ReadRsaSealSignature
 * fills an RsaSealMessage, and the helpers below read its signer info: the signature value, the
 * declared digest, the attribute DER and the messageDigest attribute. Signature bytes are reversed
 * on the way in and again on the way out, so Base64 a caller passes and later reads back keeps one
 * byte order.
 */
#include "seals/verify/rsa_seal.h"

#include <algorithm>
#include <vector>

#include <openssl/objects.h>

#include "platform/base64.h"
#include "platform/msgcrypto/signed_data.h"
#include "signing/certs/cert_input.h"
#include "signing/frame/errors.h"
#include "signing/gm/asn1/gm_asn1.h"
#include "signing/gm/asn1/oids.h"

namespace seals {
namespace {

namespace msg = platform::msgcrypto;
using sablin::err::kSealSignatureData;

// Used only by GetRsaSealSignerCert; every other function here returns sablin::err codes.
constexpr int32_t kEmptyInput = 184550403;     // 0x0B000403
constexpr int32_t kNotSignedData = 184550423;  // 0x0B000417
constexpr int32_t kNoSignerInfo = 184549654;   // 0x0B000116

// The certificate of `certs` with the signer's issuer and serial number.
X509* SignerCertificate(STACK_OF(X509) * certs, const PKCS7_SIGNER_INFO* signer) {
  if (!signer || !signer->issuer_and_serial) return nullptr;
  return X509_find_by_issuer_and_serial(certs, signer->issuer_and_serial->issuer, signer->issuer_and_serial->serial);
}

}  // namespace

int32_t BuildRsaSealSignature(std::string_view signatureBase64, std::string_view certificateBase64,
                              std::string& messageBase64) {
  platform::X509Ptr cert;
  if (int32_t code = sablin::certs::DecodeCertificate(certificateBase64, cert)) return code;
  std::vector<uint8_t> signature;
  if (!base64::Decode(signatureBase64, signature) || signature.empty()) return sablin::err::kSign;
  std::reverse(signature.begin(), signature.end());  // CryptoAPI's order to PKCS #1's
  msg::Result<msg::Bytes> der = msg::RsaSignedDataOf(cert.get(), NID_sha1, signature, {}, true);
  if (!der.ok()) return der.failure() == msg::Failure::NoMemory ? sablin::err::kMemory : sablin::err::kSign;
  messageBase64 = base64::Encode(der.value());
  return sablin::err::kSuccess;
}

int32_t ReadRsaSealSignature(std::string_view base64, RsaSealMessage& message) {
  std::vector<uint8_t> der;
  if (!base64::Decode(base64, der)) return kSealSignatureData;
  message.p7 = msg::ParsePkcs7(der);
  // A message that parses but is not signed data, or has no signed content, is reported the same
  // as bad Base64.
  if (!message.p7 || !PKCS7_type_is_signed(message.p7.get()) || !message.p7->d.sign) return kSealSignatureData;
  // Only the first signer info is read; sk_PKCS7_SIGNER_INFO_value gives null for an empty stack,
  // which the next line catches.
  message.signer = sk_PKCS7_SIGNER_INFO_value(message.p7->d.sign->signer_info, 0);
  if (!message.signer || !message.signer->enc_digest) return kSealSignatureData;
  message.certificate = SignerCertificate(message.p7->d.sign->cert, message.signer);
  // On kSealSignerCert, p7 and signer are already filled, so a caller such as ParseRsa can still
  // read the items that need no certificate.
  return message.certificate ? sablin::err::kSuccess : sablin::err::kSealSignerCert;
}

std::string SignatureValueBase64(const PKCS7_SIGNER_INFO* signer) {
  const unsigned char* data = ASN1_STRING_get0_data(signer->enc_digest);
  std::vector<uint8_t> value(data, data + ASN1_STRING_length(signer->enc_digest));
  // Undoes the reversal BuildRsaSealSignature applies: stored bytes 01 02 03 come out as Base64 of
  // 03 02 01.
  std::reverse(value.begin(), value.end());
  return base64::Encode(value);
}

std::optional<msg::DigestAlgorithm> DeclaredDigest(const PKCS7_SIGNER_INFO* signer) {
  switch (OBJ_obj2nid(signer->digest_alg->algorithm)) {
    case NID_sha1: return msg::DigestAlgorithm::Sha1;
    case NID_md5: return msg::DigestAlgorithm::Md5;
    case NID_md2: return msg::DigestAlgorithm::Md2;
    default: return std::nullopt;
  }
}

std::optional<std::string> AttributesDer(PKCS7_SIGNER_INFO* signer) {
  // An absent or empty attribute set and a failed encoding both give nothing, so callers cannot
  // tell them apart.
  if (!signer->auth_attr || sk_X509_ATTRIBUTE_num(signer->auth_attr) == 0) return std::nullopt;
  std::vector<uint8_t> der = platform::EncodeItemDer(signer->auth_attr, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  if (der.empty()) return std::nullopt;
  return std::string(der.begin(), der.end());
}

const ASN1_OCTET_STRING* MessageDigestAttribute(PKCS7_SIGNER_INFO* signer) {
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(signer->auth_attr); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(signer->auth_attr, i);
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute)) != NID_pkcs9_messageDigest) continue;
    // A messageDigest attribute with no values is passed over, and the search goes on; one with
    // values ends it.
    if (X509_ATTRIBUTE_count(attribute) == 0) continue;
    for (int v = 0; v < X509_ATTRIBUTE_count(attribute); ++v) {
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, v);
      if (value && value->type == V_ASN1_OCTET_STRING) return value->value.octet_string;
    }
    // Values are present but none is an OCTET STRING: no later messageDigest attribute is looked
    // at.
    return nullptr;
  }
  return nullptr;
}

std::string GetRsaSealSignerCert(std::string_view base64, int32_t& code) {
  code = sablin::err::kSuccess;
  if (base64.empty()) {
    code = kEmptyInput;
    return {};
  }
  std::vector<uint8_t> der;
  gm::Asn1Ptr<ContentInfoSignedData> message;
  if (base64::Decode(base64, der)) message = gm::DecodeDer<ContentInfoSignedData>(der);
  if (!message) {
    code = kNotSignedData;
    return {};
  }
  const std::string type = gm::ObjectToText(message->type);
  if (type == gm::oid::kSignedData) {
    PKCS7_SIGNER_INFO* signer = message->sign ? sk_PKCS7_SIGNER_INFO_value(message->sign->signer_info, 0) : nullptr;
    // The certificate is looked for only when the signer's signature algorithm is SM2; any other
    // algorithm gives kNotSignedData.
    X509* cert = signer && gm::ObjectToText(signer->digest_enc_alg->algorithm) == gm::oid::kSm2Sign
                     ? SignerCertificate(message->sign->cert, signer)
                     : nullptr;
    if (!cert) {
      code = kNotSignedData;
      return {};
    }
    return sablin::certs::CertificateBase64(cert);
  }
  if (type == "1.2.840.113549.1.7.2") {
    msg::Pkcs7Ptr p7 = msg::ParsePkcs7(der);
    PKCS7_SIGNER_INFO* signer = p7 && PKCS7_type_is_signed(p7.get()) && p7->d.sign
                                    ? sk_PKCS7_SIGNER_INFO_value(p7->d.sign->signer_info, 0)
                                    : nullptr;
    if (!signer) {
      // Parsed but without a signer info gives kNoSignerInfo; a parse failure or a message that is
      // not signed gives kNotSignedData.
      code = p7 ? kNoSignerInfo : kNotSignedData;
      return {};
    }
    X509* cert = SignerCertificate(p7->d.sign->cert, signer);
    if (!cert) {
      code = kNotSignedData;
      return {};
    }
    return sablin::certs::CertificateBase64(cert);
  }
  code = kNotSignedData;
  return {};
}

std::string GetCommonNameFromDN(std::string_view dn) {
  const size_t at = dn.find("CN=");
  if (at == std::string_view::npos) return {};
  std::string_view rest = dn.substr(at + 3);
  // For "O=Org,CN=Seal One,C=CN" the text after "CN=" is "Seal One,C=CN", cut at the comma to
  // "Seal One"; a name last in the text runs to the end.
  return std::string(rest.substr(0, rest.find(',')));
}

}  // namespace seals
