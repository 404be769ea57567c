#include "signing/sm2ops/envelope_opener.h"

#include "signing/frame/errors.h"
#include "signing/sm2ops/envelope_key.h"
#include "signing/sm2ops/raw_signature.h"

namespace sablin::sm2ops {

int32_t DecryptContent(const gm::Sm4Cipher& cipher, ByteView encrypted, std::vector<uint8_t>& content) {
  if (encrypted.empty() || encrypted.size() % gm::Sm4Cipher::kBlockSize != 0) return err::kDataFormat;
  content.resize(encrypted.size());
  std::optional<size_t> length;
  if (cipher.Decrypt(content, encrypted)) length = gm::Sm4UnpaddedLength(content);
  if (!length) {
    content.clear();
    return err::kDataFormat;
  }
  content.resize(*length);
  return err::kSuccess;
}

int32_t EnvelopeOpener::operator()(std::string_view base64, std::vector<uint8_t>& content) {
  int32_t code = kind_ == EnvelopeKind::Enveloped ? ParseSM2Envelope(base64, envelope_)
                                                  : ParseSM2SignedEnvelope(base64, envelope_);
  if (code != err::kSuccess) return code;
  Common common{envelope_.wrappedKeyBlob, envelope_.recipient.certificateBase64, envelope_.signerCertificateBase64,
                envelope_.signatureBase64};
  if (!cipher_) {
    ContentKey key;
    code = OpenEnvelopeKey(envelope_.recipient, envelope_.wrappedKeyBlob, key);
    if (code != err::kSuccess) return code;
    cipher_.emplace(key.bytes);
    first_ = std::move(common);
    if (digesting_) {
      signerKey_ = CertificateKey(envelope_.signer);
      if (signerKey_) digest_.emplace(*signerKey_);
    }
  } else if (!(common == first_)) {
    return err::kDataFormat;
  }
  code = DecryptContent(*cipher_, envelope_.encryptedContent, content);
  if (code == err::kSuccess && digest_) digest_->Update(content);
  return code;
}

int32_t EnvelopeOpener::VerifyContents() {
  gm::Sm2Value e{};
  if (digest_) e = digest_->Final();
  return VerifyDigest(first_.signatureBase64, signerKey_, e);
}

}  // namespace sablin::sm2ops
