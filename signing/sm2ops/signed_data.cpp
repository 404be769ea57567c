/*
 * Builds and reads ContentInfoSignedData messages with one SM2 signer. BuildSignedData fills a
 * fresh message: type OIDs, version 1, SM3 as the only digest algorithm, optional content, the
 * signer's certificate and its SignerInfo, then encodes it as DER. ReadSignedDataDer decodes one
 * and checks it step by step, leaving views into the decoded message in `out`. Those views stay
 * valid only while `out.message` lives.
 */
#include "signing/sm2ops/signed_data.h"

#include "platform/base64.h"
#include "signing/frame/errors.h"
#include "signing/gm/asn1/oids.h"

namespace sablin::sm2ops {
namespace {

// The old object is freed through `replaced` only after the new one parsed, so a bad dotted text
// leaves the field untouched.
bool SetType(ASN1_OBJECT*& field, std::string_view dotted) {
  gm::ObjectPtr object = gm::ObjectFromText(dotted);
  if (!object) return false;
  gm::ObjectPtr replaced(field);
  field = object.release();
  return true;
}

// Ownership moves one step at a time: the object goes to the algorithm only after X509_ALGOR_set0
// succeeds, and the algorithm goes to the stack only after the push succeeds. Anything not yet
// handed over is freed by its pointer on failure.
bool PushSm3(STACK_OF(X509_ALGOR) * algorithms) {
  platform::OpensslPtr<X509_ALGOR, X509_ALGOR_free> sm3(X509_ALGOR_new());
  gm::ObjectPtr object = gm::ObjectFromText(gm::oid::kSm3);
  if (!sm3 || !object || !X509_ALGOR_set0(sm3.get(), object.get(), V_ASN1_NULL, nullptr)) return false;
  object.release();
  if (!sk_X509_ALGOR_push(algorithms, sm3.get())) return false;
  sm3.release();
  return true;
}

}  // namespace

int32_t BuildSignedData(X509* signer, ByteView signatureDer, std::optional<ByteView> content,
                        std::vector<uint8_t>& der) {
  gm::Asn1Ptr<ContentInfoSignedData> message(ContentInfoSignedData_new());
  if (!message || !SetType(message->type, gm::oid::kSignedData)) return err::kSign;
  message->sign = SignedData_new();
  SignedData* sign = message->sign;
  if (!sign || !ASN1_INTEGER_set(sign->version, 1) || !SetType(sign->contents->type, gm::oid::kData) ||
      !PushSm3(sign->md_algs)) {
    return err::kSign;
  }
  if (content) {
    sign->contents->data = ASN1_OCTET_STRING_new();
    if (!sign->contents->data ||
        !ASN1_OCTET_STRING_set(sign->contents->data, content->data(), static_cast<int>(content->size()))) {
      return err::kSign;
    }
  }
  sign->cert = sk_X509_new_null();
  // The certificate stack takes its own reference, so the caller keeps its reference to `signer`;
  // if the push fails, `reference` drops the extra one.
  if (!sign->cert || !X509_up_ref(signer)) return err::kSign;
  platform::X509Ptr reference(signer);
  if (!sk_X509_push(sign->cert, signer)) return err::kSign;
  reference.release();
  platform::msgcrypto::SignerInfoPtr info = Sm2SignerInfo(signer, signatureDer);
  if (!info || !sk_PKCS7_SIGNER_INFO_push(sign->signer_info, info.get())) return err::kSign;
  info.release();
  std::optional<std::vector<uint8_t>> encoded = gm::EncodeDer(*message);
  if (!encoded) return err::kSign;
  der = std::move(*encoded);
  return err::kSuccess;
}

int32_t ReadSignedData(std::string_view base64, Carried carried, SignedMessage& out) {
  std::vector<uint8_t> der;
  if (!base64::Decode(base64, der)) return err::kDataFormat;
  return ReadSignedDataDer(der, carried, out);
}

int32_t ReadSignedDataDer(ByteView der, Carried carried, SignedMessage& out) {
  out.message = gm::DecodeDer<ContentInfoSignedData>(der);
  if (!out.message || !IsOid(out.message->type, gm::oid::kSignedData)) return err::kDataFormat;
  const SignedData* sign = out.message->sign;
  if (!sign || sk_PKCS7_SIGNER_INFO_num(sign->signer_info) < 1) return err::kDataFormat;
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(sign->signer_info, 0);
  if (!IsOid(info->digest_enc_alg->algorithm, gm::oid::kSm2Sign)) return err::kDataFormat;
  out.signer = sign->cert ? X509_find_by_issuer_and_serial(sign->cert, info->issuer_and_serial->issuer,
                                                           info->issuer_and_serial->serial)
                          : nullptr;
  if (!out.signer) return err::kDataFormat;
  const ASN1_OCTET_STRING* data = sign->contents->data;
  // Both cases must match: a detached read of a message carrying content fails, as does an
  // attached read of one without content.
  if ((carried == Carried::Attached) != (data != nullptr)) return err::kDataFormat;
  if (data) out.content = ByteView(ASN1_STRING_get0_data(data), static_cast<size_t>(ASN1_STRING_length(data)));
  out.certificateBase64 = CertificateBase64(out.signer);
  out.signatureBase64 = base64::Encode(ASN1_STRING_get0_data(info->enc_digest),
                                       static_cast<size_t>(ASN1_STRING_length(info->enc_digest)));
  // An empty Base64 text means the signer's certificate could not be encoded.
  return out.certificateBase64.empty() ? err::kDataFormat : err::kSuccess;
}

}  // namespace sablin::sm2ops
