#include "signing/sm2ops/envelope_opener.h"

#include <algorithm>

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

int32_t VerifySignedEnvelopeFile(std::string_view inputPath, std::string_view outputPath,
                                 const EnvelopeBlockFile& file) {
  // The content is hashed as it is decrypted into a temporary file, which takes the output's place
  // only once the signature over all of it holds.
  EnvelopeOpener opener(EnvelopeKind::SignedAndEnveloped);
  opener.DigestContents();
  EnvelopeDecoder decoder(opener);
  return file.Read(inputPath, outputPath, decoder, [&opener] { return opener.VerifyContents(); });
}

int32_t EnvelopeOpener::operator()(std::string_view base64, std::vector<uint8_t>& content) {
  int32_t code = kind_ == EnvelopeKind::Enveloped ? ParseSM2Envelope(base64, envelope_)
                                                  : ParseSM2SignedEnvelope(base64, envelope_);
  if (code == err::kSuccess) code = Accept();
  return code == err::kSuccess ? DecryptLast(envelope_.encryptedContent, content) : code;
}

int32_t EnvelopeOpener::OpenDer(std::vector<uint8_t> der, std::vector<uint8_t>& content) {
  int32_t code = StartDer(std::move(der));
  return code == err::kSuccess ? DecryptLast(envelope_.encryptedContent, content) : code;
}

int32_t EnvelopeOpener::StartDer(std::vector<uint8_t> der) {
  envelope_.enveloped.reset();
  envelope_.signedAndEnveloped.reset();
  envelope_.der = std::move(der);
  int32_t code =
      kind_ == EnvelopeKind::Enveloped ? ParseSM2EnvelopeDer(envelope_) : ParseSM2SignedEnvelopeDer(envelope_);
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

bool EnvelopeOpener::DecryptBlocks(std::span<uint8_t> plain, ByteView encrypted) {
  if (!cipher_->Decrypt(plain, encrypted)) return false;
  if (digest_) digest_->Update(plain);
  return true;
}

int32_t EnvelopeOpener::DecryptLast(ByteView encrypted, std::vector<uint8_t>& content) {
  int32_t code = DecryptContent(*cipher_, encrypted, content);
  if (code == err::kSuccess && digest_) digest_->Update(content);
  return code;
}

int32_t EnvelopeOpener::VerifyContents() {
  gm::Sm2Value e{};
  if (digest_) e = digest_->Final();
  return VerifyDigest(first_.signatureBase64, signerKey_, e);
}

namespace {

namespace mder = platform::msgcrypto::der;

// What the head of a message may take before it is no longer looked for; the part after the
// content of a signed envelope (certificate and signer) likewise.
constexpr size_t kMaxHead = 1 << 20;
// What Preview reads first of a message's head: an envelope's head is a few hundred bytes.
constexpr size_t kPreviewHead = 4096;
constexpr size_t kBlock = gm::Sm4Cipher::kBlockSize;

// The items of a message's body before its encrypted content: version and recipient infos, and
// the digest algorithms of a signed envelope.
size_t PrefixItems(EnvelopeKind kind) { return kind == EnvelopeKind::Enveloped ? 2 : 3; }

// The message of a split head with one block of content in its place, without what follows it.
std::vector<uint8_t> StandIn(const mder::EnvelopeSplit& split) {
  std::vector<uint8_t> standIn = mder::EnvelopeHead(split.type.whole, split.bodyPrefix,
                                                    mder::Concat({split.contentType.whole, split.algorithm.whole}),
                                                    kBlock, static_cast<size_t>(split.tailSize));
  standIn.resize(standIn.size() + kBlock);
  return standIn;
}

}  // namespace

int32_t EnvelopeDecoder::NotBase64() const { return err::kDataFormat; }

int32_t EnvelopeDecoder::Preview(const EnvelopeBlockFile::FirstMessage& first) {
  if (opener_.kind() != EnvelopeKind::SignedAndEnveloped) return err::kSuccess;
  try {
    std::vector<uint8_t> head;
    mder::EnvelopeSplit split;
    mder::Split found = mder::Split::Incomplete;
    for (size_t size = kPreviewHead; found == mder::Split::Incomplete && size <= kMaxHead; size *= 4) {
      if (!first.ReadDer(0, size, head)) return err::kSuccess;
      found = mder::SplitEnvelope(head, PrefixItems(opener_.kind()), split);
      if (head.size() < size) break;  // the whole message
    }
    // Anything else is left to the first message opened whole.
    const uint64_t tailAt = split.headSize + split.contentSize;
    if (found != mder::Split::Found || split.tailSize == 0 || split.tailSize > kMaxHead ||
        !first.Holds(tailAt + split.tailSize)) {
      return err::kSuccess;
    }
    std::vector<uint8_t> tail;
    if (first.ReadDer(tailAt, static_cast<size_t>(split.tailSize), tail) && tail.size() == split.tailSize) {
      firstTail_ = std::move(tail);
    }
    return err::kSuccess;
  } catch (const std::bad_alloc&) {
    return err::kMemory;
  }
}

int32_t EnvelopeDecoder::Update(ByteView der, std::vector<uint8_t>& content) {
  try {
    switch (stage_) {
      case Stage::Content: return Feed(der, content);
      case Stage::Whole: held_.insert(held_.end(), der.begin(), der.end()); return err::kSuccess;
      case Stage::Head: held_.insert(held_.end(), der.begin(), der.end()); return Head(content);
    }
    return err::kSuccess;
  } catch (const std::bad_alloc&) {
    return err::kMemory;
  }
}

int32_t EnvelopeDecoder::Head(std::vector<uint8_t>& content) {
  const bool isSigned = opener_.kind() == EnvelopeKind::SignedAndEnveloped;
  mder::EnvelopeSplit split;
  mder::Split found = mder::SplitEnvelope(held_, PrefixItems(opener_.kind()), split);
  if (found == mder::Split::Found) {
    // An envelope ends with its content. A signed envelope has its signer part after it, and the
    // first is opened at its head only with that part read before.
    const bool laidOut = !isSigned ? split.tailSize == 0
                                   : split.tailSize != 0 && split.tailSize <= kMaxHead &&
                                         (!first_ || split.tailSize == firstTail_.size());
    if (!laidOut) found = mder::Split::Other;
  }
  if (found == mder::Split::Incomplete && held_.size() > kMaxHead) found = mder::Split::Other;
  if (found == mder::Split::Other) stage_ = Stage::Whole;
  if (found != mder::Split::Found) return err::kSuccess;
  std::vector<uint8_t> standIn = StandIn(split);
  if (!isSigned || first_) {
    standIn.insert(standIn.end(), firstTail_.begin(), firstTail_.end());
    if (int32_t code = opener_.StartDer(std::move(standIn)); code != err::kSuccess) return code;
  } else {
    standIn_ = std::move(standIn);
  }
  stage_ = Stage::Content;
  remaining_ = split.contentSize;
  tailSize_ = split.tailSize;
  tail_.clear();
  std::vector<uint8_t> head = std::move(held_);
  held_.clear();
  return Feed(ByteView(head).subspan(split.headSize), content);
}

int32_t EnvelopeDecoder::Feed(ByteView piece, std::vector<uint8_t>& content) {
  // What follows the content is the signer part, and nothing follows that.
  const size_t inContent = static_cast<size_t>(std::min<uint64_t>(piece.size(), remaining_));
  ByteView after = piece.subspan(inContent);
  if (after.size() > tailSize_ - tail_.size()) return err::kDataFormat;
  tail_.insert(tail_.end(), after.begin(), after.end());
  piece = piece.first(inContent);
  remaining_ -= piece.size();
  held_.insert(held_.end(), piece.begin(), piece.end());
  // Whole blocks but the last, whose pad is only known at the end.
  size_t ready = held_.size() > kBlock ? (held_.size() - 1) / kBlock * kBlock : 0;
  if (ready == 0) return err::kSuccess;
  size_t at = content.size();
  content.resize(at + ready);
  if (!opener_.DecryptBlocks(std::span(content.data() + at, ready), ByteView(held_).first(ready))) {
    return err::kDataFormat;
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(ready));
  return err::kSuccess;
}

int32_t EnvelopeDecoder::End(std::vector<uint8_t>& content) {
  try {
    Stage stage = stage_;
    const bool first = first_;
    stage_ = Stage::Head;  // the next message
    first_ = false;
    std::vector<uint8_t> held = std::move(held_);
    held_.clear();
    if (stage != Stage::Content) return opener_.OpenDer(std::move(held), content);
    if (remaining_ != 0 || tail_.size() != tailSize_) return err::kDataFormat;
    if (opener_.kind() == EnvelopeKind::SignedAndEnveloped) {
      // The message whole but for its content, checked as one read whole would be.
      if (first && tail_ != firstTail_) return err::kDataFormat;
      if (!first) {
        standIn_.insert(standIn_.end(), tail_.begin(), tail_.end());
        if (int32_t code = opener_.StartDer(std::move(standIn_)); code != err::kSuccess) return code;
        standIn_.clear();
      }
    }
    // What is left is the last block, or a piece of one.
    std::vector<uint8_t> last;
    int32_t code = opener_.DecryptLast(held, last);
    if (code == err::kSuccess) content.insert(content.end(), last.begin(), last.end());
    return code;
  } catch (const std::bad_alloc&) {
    return err::kMemory;
  }
}

}  // namespace sablin::sm2ops
