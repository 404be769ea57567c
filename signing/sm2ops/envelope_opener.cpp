#include "signing/sm2ops/envelope_opener.h"

#include "platform/msgcrypto/der.h"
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
  if (code == err::kSuccess) code = Accept();
  return code == err::kSuccess ? Decrypt(content) : code;
}

int32_t EnvelopeOpener::OpenDer(std::vector<uint8_t> der, std::vector<uint8_t>& content) {
  int32_t code = StartDer(std::move(der));
  return code == err::kSuccess ? Decrypt(content) : code;
}

int32_t EnvelopeOpener::StartDer(std::vector<uint8_t> der) {
  envelope_.enveloped.reset();
  envelope_.der = std::move(der);
  int32_t code = ParseSM2EnvelopeDer(envelope_);
  return code == err::kSuccess ? Accept() : code;
}

int32_t EnvelopeOpener::Accept() {
  Common common{envelope_.wrappedKeyBlob, envelope_.recipient.certificateBase64, envelope_.signerCertificateBase64,
                envelope_.signatureBase64};
  if (!cipher_) {
    ContentKey key;
    int32_t code = OpenEnvelopeKey(envelope_.recipient, envelope_.wrappedKeyBlob, key);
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
  return err::kSuccess;
}

int32_t EnvelopeOpener::Decrypt(std::vector<uint8_t>& content) {
  int32_t code = DecryptContent(*cipher_, envelope_.encryptedContent, content);
  if (code == err::kSuccess && digest_) digest_->Update(content);
  return code;
}

int32_t EnvelopeOpener::VerifyContents() {
  gm::Sm2Value e{};
  if (digest_) e = digest_->Final();
  return VerifyDigest(first_.signatureBase64, signerKey_, e);
}

namespace {

// What the head of a message may take before it is no longer looked for.
constexpr size_t kMaxHead = 1 << 20;

}  // namespace

int32_t EnvelopeDecoder::NotBase64() const { return err::kDataFormat; }

int32_t EnvelopeDecoder::Update(ByteView der, std::vector<uint8_t>& content) {
  try {
    switch (stage_) {
      case Stage::Content:
        return Feed(der, content);
      case Stage::Whole:
        held_.insert(held_.end(), der.begin(), der.end());
        return err::kSuccess;
      case Stage::Head:
        break;
    }
    held_.insert(held_.end(), der.begin(), der.end());
    namespace mder = platform::msgcrypto::der;
    mder::EnvelopeSplit split;
    mder::Split found = mder::SplitEnvelope(held_, 2, split);
    if (found == mder::Split::Found && split.tailSize != 0) found = mder::Split::Other;
    if (found == mder::Split::Incomplete && held_.size() > kMaxHead) found = mder::Split::Other;
    if (found == mder::Split::Other) stage_ = Stage::Whole;
    if (found != mder::Split::Found) return err::kSuccess;
    // The message read with one block of content in its place: all of it but the content.
    const size_t kBlock = gm::Sm4Cipher::kBlockSize;
    std::vector<uint8_t> standIn = mder::EnvelopeHead(
        split.type.whole, split.bodyPrefix, mder::Concat({split.contentType.whole, split.algorithm.whole}), kBlock);
    standIn.resize(standIn.size() + kBlock);
    if (int32_t code = opener_.StartDer(std::move(standIn)); code != err::kSuccess) return code;
    stage_ = Stage::Content;
    remaining_ = split.contentSize;
    std::vector<uint8_t> head = std::move(held_);
    held_.clear();
    return Feed(ByteView(head).subspan(split.headSize), content);
  } catch (const std::bad_alloc&) {
    return err::kMemory;
  }
}

int32_t EnvelopeDecoder::Feed(ByteView piece, std::vector<uint8_t>& content) {
  constexpr size_t kBlock = gm::Sm4Cipher::kBlockSize;
  // The content ends the message: nothing may follow it.
  if (piece.size() > remaining_) return err::kDataFormat;
  remaining_ -= piece.size();
  held_.insert(held_.end(), piece.begin(), piece.end());
  // Whole blocks but the last, whose pad is only known at the end.
  size_t ready = held_.size() > kBlock ? (held_.size() - 1) / kBlock * kBlock : 0;
  if (ready == 0) return err::kSuccess;
  size_t at = content.size();
  content.resize(at + ready);
  if (!opener_.cipher().Decrypt(std::span(content.data() + at, ready), ByteView(held_).first(ready))) {
    return err::kDataFormat;
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(ready));
  return err::kSuccess;
}

int32_t EnvelopeDecoder::End(std::vector<uint8_t>& content) {
  try {
    Stage stage = stage_;
    stage_ = Stage::Head;  // the next message
    std::vector<uint8_t> held = std::move(held_);
    held_.clear();
    if (stage != Stage::Content) return opener_.OpenDer(std::move(held), content);
    if (remaining_ != 0) return err::kDataFormat;
    // What is left is the last block, or a piece of one.
    std::vector<uint8_t> last;
    int32_t code = DecryptContent(opener_.cipher(), held, last);
    if (code == err::kSuccess) content.insert(content.end(), last.begin(), last.end());
    return code;
  } catch (const std::bad_alloc&) {
    return err::kMemory;
  }
}

}  // namespace sablin::sm2ops
