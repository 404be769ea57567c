#pragma once
// Writing SM2 envelopes: ContentInfoEnvelopedData (GM/T 0010 enveloped data, version 0) and
// ContentInfoSignedAndEnvelopedData (signed and enveloped data, version 1), one RecipientInfo each,
// the content padded (PKCS #7, 1 to 16 bytes) and encrypted with SM4-ECB under the content key,
// labelled 1.2.156.10197.6.1.4.2.5 and SM4 (1.2.156.10197.1.104) with NULL parameters. The DER is
// assembled around the content, which is encrypted straight into its place.
#include <cstdint>
#include <string>
#include <vector>

#include "signing/gm/sm4/sm4.h"
#include "signing/sm2ops/message_parts.h"

namespace sablin::sm2ops {

class EnvelopeWriter {
 public:
  // Enveloped data for the recipient of `recipientInfo` (its DER).
  EnvelopeWriter(const gm::Sm4Cipher& cipher, std::vector<uint8_t> recipientInfo);
  // Signed and enveloped data: also the SM3 digest algorithm, the signer's certificate (DER) as
  // the one certificate and its SignerInfo (DER).
  EnvelopeWriter(const gm::Sm4Cipher& cipher, std::vector<uint8_t> recipientInfo,
                 std::vector<uint8_t> signerCertificate, std::vector<uint8_t> signerInfo);

  // The Base64 message of one content. The memory of `base64` and of the writer's DER is reused
  // from one call to the next (blocks of a file). 0 or -10101002 (no memory).
  int32_t operator()(ByteView content, std::string& base64);

 private:
  const gm::Sm4Cipher& cipher_;
  bool signed_;
  std::vector<uint8_t> recipientInfo_, certificates_, signerInfos_;
  std::vector<uint8_t> der_;
};

}  // namespace sablin::sm2ops
