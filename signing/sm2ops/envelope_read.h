#pragma once
// Reading SM2 envelopes (ContentInfoEnvelopedData) and signed envelopes
// (ContentInfoSignedAndEnvelopedData): the checks, the wrapped key as the device library takes it,
// and the recipient's certificate in "MY". Only the first RecipientInfo and the first SignerInfo
// are looked at; the content type and algorithm of the encrypted content are not.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "signing/gm/asn1/gm_asn1.h"
#include "signing/sm2ops/key_wrap.h"
#include "signing/sm2ops/recipient_lookup.h"

namespace sablin::sm2ops {

struct Sm2Envelope {
  RecipientCertificate recipient;
  WrappedKeyBlob wrappedKeyBlob{};
  ByteView encryptedContent;  // within the message below
  // Signed envelopes: the signer's certificate (in the message) and its DER SM2Signature.
  X509* signer = nullptr;
  std::string signerCertificateBase64;
  std::string signatureBase64;

  std::vector<uint8_t> der;  // reused from one message to the next
  gm::Asn1Ptr<ContentInfoEnvelopedData> enveloped;
  gm::Asn1Ptr<ContentInfoSignedAndEnvelopedData> signedAndEnveloped;
};

// ParseSM2Envelope. -10101028 unless the text is Base64 of exactly one DER ContentInfoEnvelopedData
// of the enveloped-data type with a first RecipientInfo for SM2 encryption (1.2.156.10197.1.301.3),
// encrypted content, and as its encrypted key a DER SM2Cipher whose HASH has 32 bytes and whose
// CipherText at most 92; then the codes of FindRecipient.
[[nodiscard]] int32_t ParseSM2Envelope(std::string_view base64, Sm2Envelope& out);
// The same for the DER in `out.der`.
[[nodiscard]] int32_t ParseSM2EnvelopeDer(Sm2Envelope& out);

// ParseSM2SignedEnvelope: the same for a ContentInfoSignedAndEnvelopedData, whose first SignerInfo
// must name SM2 signature (1.2.156.10197.1.301.1) and a certificate of the message by its issuer and
// serial number; that is checked before the encrypted key.
[[nodiscard]] int32_t ParseSM2SignedEnvelope(std::string_view base64, Sm2Envelope& out);
// The same for the DER in `out.der`.
[[nodiscard]] int32_t ParseSM2SignedEnvelopeDer(Sm2Envelope& out);

}  // namespace sablin::sm2ops
