#pragma once
// Opening SM2 envelopes one message after another: a text, or the messages of an envelope block
// file. The first message's content key is decrypted on the USB key, once; every later message
// must carry the same recipient and wrapped key (a signed envelope also the same signer and
// signature), else -10101028: a file whose messages were not made together is not opened.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "signing/envelope/block_file.h"
#include "signing/gm/sm4/sm4.h"
#include "signing/sm2ops/envelope_read.h"
#include "signing/sm2ops/sm2_keys.h"

namespace sablin::sm2ops {

enum class EnvelopeKind { Enveloped, SignedAndEnveloped };

class EnvelopeOpener {
 public:
  explicit EnvelopeOpener(EnvelopeKind kind) : kind_(kind) {}
  EnvelopeKind kind() const { return kind_; }

  // The content of one Base64 message: the codes of ParseSM2Envelope (or ParseSM2SignedEnvelope)
  // and OpenEnvelopeKey, and -10101028 for content that is no whole number of blocks or whose pad
  // is not 1 to 16 bytes that each hold their count.
  [[nodiscard]] int32_t operator()(std::string_view base64, std::vector<uint8_t>& content);
  // The same for a message's DER.
  [[nodiscard]] int32_t OpenDer(std::vector<uint8_t> der, std::vector<uint8_t>& content);
  // Everything but the content of a message, from its DER with any content in its place: the
  // codes of ParseSM2Envelope (or ParseSM2SignedEnvelope) and OpenEnvelopeKey. Its content is then
  // given to DecryptBlocks and DecryptLast.
  [[nodiscard]] int32_t StartDer(std::vector<uint8_t> der);
  // Whole blocks of content that are not the last, decrypted with the content key (and hashed
  // when asked) into `plain` of their size. False when the cipher fails.
  bool DecryptBlocks(std::span<uint8_t> plain, ByteView encrypted);
  // The content's last blocks, their pad removed, into `content`: 0 or -10101028.
  [[nodiscard]] int32_t DecryptLast(ByteView encrypted, std::vector<uint8_t>& content);

  // Signed envelopes: the signer's certificate and the signature that the messages carry.
  const std::string& signerCertificateBase64() const { return first_.signerCertificateBase64; }
  const std::string& signatureBase64() const { return first_.signatureBase64; }

  // Signed envelopes: hashes the contents as they are opened, for VerifyContents.
  void DigestContents() { digesting_ = true; }
  // The signature over all contents opened, by the signer's certificate: the codes of
  // SM2VerifySignEx (-10101028 not a DER signature, -10101020 not valid).
  [[nodiscard]] int32_t VerifyContents();

 private:
  // After a message is parsed: the content key, from the first message, or the check that this
  // one shares what the first holds.
  [[nodiscard]] int32_t Accept();

  // What every message of one file has in common.
  struct Common {
    WrappedKeyBlob wrappedKeyBlob{};
    std::string recipientCertificateBase64, signerCertificateBase64, signatureBase64;
    bool operator==(const Common&) const = default;
  };

  EnvelopeKind kind_;
  bool digesting_ = false;
  Sm2Envelope envelope_;  // the message being opened
  Common first_;
  std::optional<gm::Sm4Cipher> cipher_;
  std::optional<Sm2PublicKey> signerKey_;
  std::optional<MessageDigest> digest_;
};

// Opens the SM2 envelopes or signed envelopes of a block file as their DER comes: the content is
// decrypted as it arrives, but for its last block, whose pad is checked at the end. A message not
// laid out as EnvelopeWriter lays it out is gathered and opened whole.
//
// A signed envelope carries its signer after the content, and the content key is opened only once
// the whole message has been read as valid. So the first message's signer part is read out of
// place before the messages (Preview), and the first message is opened from its head and that part;
// its own part must then be the same bytes. Every later message is checked whole at its end, its
// content decrypted meanwhile with the first's key: it is refused unless it carries the same.
class EnvelopeDecoder : public EnvelopeBlockFile::MessageDecoder {
 public:
  explicit EnvelopeDecoder(EnvelopeOpener& opener) : opener_(opener) {}
  [[nodiscard]] int32_t Preview(const EnvelopeBlockFile::FirstMessage& first) override;
  [[nodiscard]] int32_t Update(ByteView der, std::vector<uint8_t>& content) override;
  [[nodiscard]] int32_t End(std::vector<uint8_t>& content) override;
  [[nodiscard]] int32_t NotBase64() const override;

 private:
  [[nodiscard]] int32_t Head(std::vector<uint8_t>& content);
  [[nodiscard]] int32_t Feed(ByteView piece, std::vector<uint8_t>& content);

  EnvelopeOpener& opener_;
  enum class Stage { Head, Content, Whole } stage_ = Stage::Head;
  bool first_ = true;          // the message is the file's first
  std::vector<uint8_t> held_;  // the head so far, the whole message, or content not yet decrypted
  uint64_t remaining_ = 0;     // of the content
  // Signed envelopes: the first message's part after its content as Preview read it (empty when it
  // could not), the message's DER with one block of content in its place and without that part,
  // and the part as the message brings it.
  std::vector<uint8_t> firstTail_, standIn_, tail_;
  uint64_t tailSize_ = 0;
};

// Writes the content of the signed envelopes of a block file to `outputPath`, put in place only once
// the signature over all of it holds: the codes of EnvelopeBlockFile::Read, of the messages and of
// VerifyContents.
[[nodiscard]] int32_t VerifySignedEnvelopeFile(std::string_view inputPath, std::string_view outputPath,
                                               const EnvelopeBlockFile& file);

// Decrypts content with the content key and removes its pad: 0 or -10101028.
[[nodiscard]] int32_t DecryptContent(const gm::Sm4Cipher& cipher, ByteView encrypted, std::vector<uint8_t>& content);

}  // namespace sablin::sm2ops
