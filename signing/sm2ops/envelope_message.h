#pragma once
// Writing SM2 envelopes: ContentInfoEnvelopedData (GM/T 0010 enveloped data, version 0) and
// ContentInfoSignedAndEnvelopedData (signed and enveloped data, version 1), one RecipientInfo each,
// the content padded (PKCS #7, 1 to 16 bytes) and encrypted with SM4-ECB under the content key,
// labelled 1.2.156.10197.6.1.4.2.5 and SM4 (1.2.156.10197.1.104) with NULL parameters. The DER is
// assembled around the content, which is encrypted as it comes: whole, or block by block of a file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signing/envelope/block_file.h"
#include "signing/gm/sm4/sm4.h"
#include "signing/sm2ops/key_wrap.h"
#include "signing/sm2ops/message_parts.h"

namespace sablin::sm2ops {

class EnvelopeWriter : public EnvelopeBlockFile::MessageEncoder {
 public:
  // Enveloped data for the recipient of `recipientInfo` (its DER).
  EnvelopeWriter(const gm::Sm4Cipher& cipher, std::vector<uint8_t> recipientInfo);
  // Signed and enveloped data: also the SM3 digest algorithm, the signer's certificate (DER) as
  // the one certificate and its SignerInfo (DER).
  EnvelopeWriter(const gm::Sm4Cipher& cipher, std::vector<uint8_t> recipientInfo,
                 std::vector<uint8_t> signerCertificate, std::vector<uint8_t> signerInfo);

  // The Base64 message of one content: 0, -10101002 (no memory) or -10101021.
  [[nodiscard]] int32_t operator()(ByteView content, std::string& base64);

  // The message of `length` bytes of content given in pieces, its DER appended to `der`: 0,
  // -10101002, or -10101021 (content not as long as announced).
  [[nodiscard]] int32_t Begin(uint64_t length, std::vector<uint8_t>& der) override;
  [[nodiscard]] int32_t Update(ByteView piece, std::vector<uint8_t>& der) override;
  [[nodiscard]] int32_t End(std::vector<uint8_t>& der) override;

 private:
  const gm::Sm4Cipher& cipher_;
  bool signed_;
  std::vector<uint8_t> recipientInfo_, certificates_, signerInfos_;
  uint64_t remaining_ = 0;                    // of the content announced
  uint8_t carry_[gm::Sm4Cipher::kBlockSize];  // the content that does not yet fill a block
  size_t carried_ = 0;
};

// What the messages of a signed envelope share: the content key wrapped for the recipient, and the
// signer's certificate and SignerInfo with the signature. The writer makes the messages.
struct SignedEnvelopeParts {
  ContentKey key;
  std::optional<gm::Sm4Cipher> cipher;
  std::optional<EnvelopeWriter> writer;

  // For the recipient's Base64 certificate, the signer of the record and its Base64 DER signature:
  // 0, the codes of WrapForRecipient and RecordCertificate, or -10101021.
  [[nodiscard]] int32_t Prepare(std::string_view recipientCertificate, const CertInfoRecord* record,
                                const std::string& signature);
};

}  // namespace sablin::sm2ops
