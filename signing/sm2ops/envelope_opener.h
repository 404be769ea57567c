#pragma once
// Opening SM2 envelopes one message after another: a text, or the messages of an envelope block
// file. The first message's content key is decrypted on the USB key, once; every later message
// must carry the same recipient and wrapped key (a signed envelope also the same signer and
// signature), else -10101028: a file whose messages were not made together is not opened.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "signing/gm/sm4/sm4.h"
#include "signing/sm2ops/envelope_read.h"
#include "signing/sm2ops/sm2_keys.h"

namespace sablin::sm2ops {

enum class EnvelopeKind { Enveloped, SignedAndEnveloped };

class EnvelopeOpener {
 public:
  explicit EnvelopeOpener(EnvelopeKind kind) : kind_(kind) {}

  // The content of one Base64 message: the codes of ParseSM2Envelope (or ParseSM2SignedEnvelope)
  // and OpenEnvelopeKey, and -10101028 for content that is no whole number of blocks or whose pad
  // is not 1 to 16 bytes that each hold their count.
  int32_t operator()(std::string_view base64, std::vector<uint8_t>& content);

  // Signed envelopes: the signer's certificate and the signature that the messages carry.
  const std::string& signerCertificateBase64() const { return first_.signerCertificateBase64; }
  const std::string& signatureBase64() const { return first_.signatureBase64; }

  // Signed envelopes: hashes the contents as they are opened, for VerifyContents.
  void DigestContents() { digesting_ = true; }
  // The signature over all contents opened, by the signer's certificate: the codes of
  // SM2VerifySignEx (-10101028 not a DER signature, -10101020 not valid).
  int32_t VerifyContents();

 private:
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

// Decrypts content with the content key and removes its pad: 0 or -10101028.
[[nodiscard]] int32_t DecryptContent(const gm::Sm4Cipher& cipher, ByteView encrypted, std::vector<uint8_t>& content);

}  // namespace sablin::sm2ops
