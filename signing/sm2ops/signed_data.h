#pragma once
// GM/T 0010 signed data (ContentInfoSignedData) as the SM2 signing exports make and read it: one
// signer, its certificate in the message, SM3 and an SM2 signature over the content itself (no
// authenticated attributes), the content inside (attached) or not (detached).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signing/gm/asn1/gm_asn1.h"
#include "signing/sm2ops/message_parts.h"

namespace sablin::sm2ops {

// The DER message of `signer` with its DER SM2Signature, carrying `content` when given.
// 0 or -10101019 when it cannot be made.
[[nodiscard]] int32_t BuildSignedData(X509* signer, ByteView signatureDer, std::optional<ByteView> content,
                                      std::vector<uint8_t>& der);

enum class Carried { Detached, Attached };

// A message that passed the checks of the verify exports.
struct SignedMessage {
  gm::Asn1Ptr<ContentInfoSignedData> message;
  X509* signer = nullptr;  // in the message's certificate set
  std::string certificateBase64;
  std::string signatureBase64;  // of the signer's encrypted digest
  ByteView content;             // attached: the content octets
};

// Reads a Base64 message. Each check, in this order, fails with -10101028: the text is DER of a
// ContentInfoSignedData (nothing after it); its type is signed data; it has a signed part with a
// first SignerInfo (only that one is used); whose signature algorithm is SM2; a certificate of the
// set has that signer's issuer and serial number; detached messages carry no content, attached ones
// do.
[[nodiscard]] int32_t ReadSignedData(std::string_view base64, Carried carried, SignedMessage& out);
// The same from the DER itself (a large message whose text is no longer held).
[[nodiscard]] int32_t ReadSignedDataDer(ByteView der, Carried carried, SignedMessage& out);

}  // namespace sablin::sm2ops
