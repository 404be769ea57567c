/*
 * Turns the DER of an SM2 envelope or signed envelope into an Sm2Envelope. A Base64 entry point
 * decodes into `out.der`, and the Der function decodes the ASN.1 from it and keeps the result in
 * `out`. `encryptedContent` and `signer` point into that decoded structure, so they hold only
 * while it does. Both paths require the first RecipientInfo to be for SM2 encryption and end in
 * FinishRecipient, which converts the encrypted key to the device blob and then looks up the
 * recipient. The signed path also checks the first SignerInfo and records its certificate and
 * signature first.
 */
#include "signing/sm2ops/envelope_read.h"

#include "platform/base64.h"
#include "signing/frame/errors.h"
#include "signing/gm/asn1/oids.h"

namespace sablin::sm2ops {
namespace {

// A view of the string's own bytes, not a copy: it is valid only as long as the ASN1_STRING is.
ByteView View(const ASN1_STRING* s) { return {ASN1_STRING_get0_data(s), static_cast<size_t>(ASN1_STRING_length(s))}; }

// The first recipient, when it is one for SM2 encryption.
PKCS7_RECIP_INFO* Sm2Recipient(STACK_OF(PKCS7_RECIP_INFO) * recipients) {
  // Only index 0 is looked at. An empty stack gives nullptr, so a later SM2 recipient is never
  // found.
  PKCS7_RECIP_INFO* first =
      sk_PKCS7_RECIP_INFO_num(recipients) > 0 ? sk_PKCS7_RECIP_INFO_value(recipients, 0) : nullptr;
  return first && IsOid(first->key_enc_algor->algorithm, gm::oid::kSm2Encrypt) ? first : nullptr;
}

// The encrypted key as the device library takes it, then the recipient in "MY".
[[nodiscard]] int32_t FinishRecipient(const PKCS7_RECIP_INFO* recipient, Sm2Envelope& out) {
  // A key that is no SM2Cipher, or whose CipherText is too long for the blob, is kDataFormat
  // before any certificate is searched. Once the blob is made, `wrappedKeyBlob` is set even if
  // FindRecipient then fails.
  std::optional<gm::Sm2CipherValue> cipher = gm::DecodeSm2Cipher(View(recipient->enc_key));
  std::optional<WrappedKeyBlob> blob = cipher ? MakeWrappedKeyBlob(*cipher) : std::nullopt;
  if (!blob) return err::kDataFormat;
  out.wrappedKeyBlob = *blob;
  return FindRecipient(recipient->issuer_and_serial->issuer, recipient->issuer_and_serial->serial, out.recipient);
}

}  // namespace

int32_t ParseSM2Envelope(std::string_view base64, Sm2Envelope& out) {
  out.enveloped.reset();  // before the next is decoded: one large message in memory at a time
  if (!base64::Decode(base64, out.der)) return err::kDataFormat;
  return ParseSM2EnvelopeDer(out);
}

int32_t ParseSM2EnvelopeDer(Sm2Envelope& out) {
  // Replaces any earlier parse held in `out`. Any of the three checks failing gives kDataFormat.
  out.enveloped = gm::DecodeDer<ContentInfoEnvelopedData>(out.der);
  if (!out.enveloped || !IsOid(out.enveloped->type, gm::oid::kEnvelopedData) || !out.enveloped->enveloped) {
    return err::kDataFormat;
  }
  PKCS7_ENVELOPE* body = out.enveloped->enveloped;
  PKCS7_RECIP_INFO* recipient = Sm2Recipient(body->recipientinfo);
  // Content that is not inside the message is refused.
  if (!recipient || !body->enc_data->enc_data) return err::kDataFormat;
  out.encryptedContent = View(body->enc_data->enc_data);
  return FinishRecipient(recipient, out);
}

int32_t ParseSM2SignedEnvelope(std::string_view base64, Sm2Envelope& out) {
  out.signedAndEnveloped.reset();
  if (!base64::Decode(base64, out.der)) return err::kDataFormat;
  return ParseSM2SignedEnvelopeDer(out);
}

int32_t ParseSM2SignedEnvelopeDer(Sm2Envelope& out) {
  out.signedAndEnveloped = gm::DecodeDer<ContentInfoSignedAndEnvelopedData>(out.der);
  if (!out.signedAndEnveloped || !IsOid(out.signedAndEnveloped->type, gm::oid::kSignedAndEnvelopedData) ||
      !out.signedAndEnveloped->signedAndEnveloped) {
    return err::kDataFormat;
  }
  PKCS7_SIGN_ENVELOPE* body = out.signedAndEnveloped->signedAndEnveloped;
  PKCS7_RECIP_INFO* recipient = Sm2Recipient(body->recipientinfo);
  if (!recipient || !body->enc_data->enc_data) return err::kDataFormat;
  PKCS7_SIGNER_INFO* signer =
      sk_PKCS7_SIGNER_INFO_num(body->signer_info) > 0 ? sk_PKCS7_SIGNER_INFO_value(body->signer_info, 0) : nullptr;
  if (!signer || !IsOid(signer->digest_enc_alg->algorithm, gm::oid::kSm2Sign)) return err::kDataFormat;
  // The signer's certificate must be among the message's own certificates, matched by issuer and
  // serial number; with no certificate set the result is kDataFormat. OpenSSL returns the
  // certificate held in the stack, so `out.signer` lives only as long as `signedAndEnveloped`.
  out.signer = body->cert ? X509_find_by_issuer_and_serial(body->cert, signer->issuer_and_serial->issuer,
                                                           signer->issuer_and_serial->serial)
                          : nullptr;
  if (!out.signer) return err::kDataFormat;
  out.signerCertificateBase64 = CertificateBase64(out.signer);
  // The signature octets are copied as they stand; whether they hold a DER SM2Signature is not
  // checked here.
  out.signatureBase64 = base64::Encode(View(signer->enc_digest).data(), View(signer->enc_digest).size());
  out.encryptedContent = View(body->enc_data->enc_data);
  // Signer failures are returned before the encrypted key is read or the recipient is sought.
  return FinishRecipient(recipient, out);
}

}  // namespace sablin::sm2ops
