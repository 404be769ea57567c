// Digital envelopes: EncryptEnvelop, DecryptEnvelop, CreateSignedEnvelop, VerifySignedEnvelop and
// their "Ex" twins, which write and read envelope block files.
#include <optional>

#include "platform/base64.h"
#include "platform/msgcrypto/enveloped_data.h"
#include "signing/envelope/block_file.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/rsa/rsa_support.h"
#include "signing/rsa/signing_key.h"
#include "signing/sablin.h"

using namespace sablin;
using namespace sablin::rsa;
namespace msg = platform::msgcrypto;

namespace {

// Makes the Base64 envelope of one text or block; the message's memory serves block after block.
class EnvelopeMaker {
 public:
  explicit EnvelopeMaker(X509* recipient) : recipient_(recipient) {}
  [[nodiscard]] int32_t operator()(ByteView content, std::string& base64) {
    Failure failure = msg::EncryptMessage(recipient_, cipher_, content, der_);
    if (failure != Failure::None) return CodeFor(failure, err::kCreateEnvelope);
    base64::EncodeTo(der_.data(), der_.size(), base64);
    return err::kSuccess;
  }

 private:
  X509* recipient_;
  ContentCipher cipher_ = SymmetricCipher();
  Bytes der_;
};

// Makes the envelope of each block of a file as the block is read.
class EnvelopeEncoder : public EnvelopeBlockFile::MessageEncoder {
 public:
  explicit EnvelopeEncoder(X509* recipient) : encryptor_(recipient, SymmetricCipher()) {}
  [[nodiscard]] int32_t Begin(uint64_t length, Bytes& der) override { return Code(encryptor_.Begin(length, der)); }
  [[nodiscard]] int32_t Update(ByteView piece, Bytes& der) override { return Code(encryptor_.Update(piece, der)); }
  [[nodiscard]] int32_t End(Bytes& der) override { return Code(encryptor_.End(der)); }

 private:
  [[nodiscard]] static int32_t Code(Failure failure) { return CodeFor(failure, err::kCreateEnvelope); }
  msg::MessageEncryptor encryptor_;
};

// Makes the signed envelope of each block of a file as the block is read, signed at its end.
class SignedEnvelopeEncoder : public EnvelopeBlockFile::MessageEncoder {
 public:
  SignedEnvelopeEncoder(const Signer& signer, X509* recipient) : key_(AcquirePrivateKey(signer)) {
    if (key_) encryptor_.emplace(signer.cert(), *key_, SignDigest(), recipient, SymmetricCipher());
  }
  [[nodiscard]] int32_t Begin(uint64_t length, Bytes& der) override {
    return encryptor_ ? Code(encryptor_->Begin(length, der)) : err::kSignAndEncrypt;
  }
  [[nodiscard]] int32_t Update(ByteView piece, Bytes& der) override { return Code(encryptor_->Update(piece, der)); }
  [[nodiscard]] int32_t End(Bytes& der) override { return Code(encryptor_->End(der)); }

 private:
  [[nodiscard]] static int32_t Code(Failure failure) { return CodeFor(failure, err::kSignAndEncrypt); }
  std::optional<msg::RsaSigner> key_;
  std::optional<msg::SignedMessageEncryptor> encryptor_;
};

// Makes the Base64 signed envelope of one text.
class SignedEnvelopeMaker {
 public:
  SignedEnvelopeMaker(const Signer& signer, X509* recipient)
      : signer_(signer), recipient_(recipient), key_(AcquirePrivateKey(signer)) {}
  [[nodiscard]] int32_t operator()(ByteView content, std::string& base64) {
    if (!key_) return err::kSignAndEncrypt;
    Failure failure = msg::SignAndEncryptMessage(signer_.cert(), *key_, digest_, recipient_, cipher_, content, der_);
    if (failure != Failure::None) return CodeFor(failure, err::kSignAndEncrypt);
    base64::EncodeTo(der_.data(), der_.size(), base64);
    return err::kSuccess;
  }

 private:
  const Signer& signer_;
  X509* recipient_;
  std::optional<msg::RsaSigner> key_;
  DigestAlgorithm digest_ = SignDigest();
  ContentCipher cipher_ = SymmetricCipher();
  Bytes der_;
};

// Opens one Base64 envelope with the keys of "MY".
class EnvelopeOpener {
 public:
  explicit EnvelopeOpener(const platform::CertStore& store) : recipients_(RecipientsIn(store)) {}
  [[nodiscard]] int32_t operator()(std::string_view base64, Bytes& content) {
    if (!base64::Decode(base64, der_)) return err::kOpenEnvelope;
    return CodeFor(msg::DecryptMessage(der_, recipients_, content), err::kOpenEnvelope);
  }

 private:
  msg::RecipientLookup recipients_;
  Bytes der_;
};

// Opens the message of each block of a file with the keys of "MY" as its text is read, with a
// fresh `Decryptor` for each message.
template <typename Decryptor, int32_t kCode>
class BlockDecoder : public EnvelopeBlockFile::MessageDecoder {
 public:
  explicit BlockDecoder(const platform::CertStore& store) : recipients_(RecipientsIn(store)) {}
  [[nodiscard]] int32_t Update(ByteView der, Bytes& content) override { return Code(Current().Update(der, content)); }
  [[nodiscard]] int32_t NotBase64() const override { return kCode; }

 protected:
  [[nodiscard]] static int32_t Code(Failure failure) { return CodeFor(failure, kCode); }
  // What the message's decryptor ends with; the next message gets a fresh one.
  auto Finish(Bytes& content) {
    auto ended = Current().End(content);
    decryptor_.reset();
    return ended;
  }

 private:
  Decryptor& Current() {
    if (!decryptor_) decryptor_.emplace(recipients_);
    return *decryptor_;
  }
  msg::RecipientLookup recipients_;
  std::optional<Decryptor> decryptor_;
};

class EnvelopeDecoder : public BlockDecoder<msg::MessageDecryptor, err::kOpenEnvelope> {
 public:
  using BlockDecoder::BlockDecoder;
  [[nodiscard]] int32_t End(Bytes& content) override { return Code(Finish(content)); }
};

// Opens and verifies one Base64 signed envelope.
class SignedEnvelopeOpener {
 public:
  explicit SignedEnvelopeOpener(const platform::CertStore& store) : recipients_(RecipientsIn(store)) {}
  [[nodiscard]] int32_t operator()(std::string_view base64, Bytes& content) {
    if (!base64::Decode(base64, der_)) return err::kVerifySignedEnvelope;
    msg::Result<msg::VerifiedMessage> opened = msg::DecryptAndVerifyMessage(der_, recipients_);
    if (!opened.ok()) return CodeFor(opened.failure(), err::kVerifySignedEnvelope);
    content = std::move(opened.value().content);
    return err::kSuccess;
  }

 private:
  msg::RecipientLookup recipients_;
  Bytes der_;
};

// Opens and verifies the signed envelope of each block of a file as its text is read. Across the
// blocks of one file the signer must stay the same: blocks of another signer's file are refused.
class SignedEnvelopeDecoder : public BlockDecoder<msg::SignedMessageDecryptor, err::kVerifySignedEnvelope> {
 public:
  using BlockDecoder::BlockDecoder;
  [[nodiscard]] int32_t End(Bytes& content) override {
    msg::Result<platform::X509Ptr> opened = Finish(content);
    if (!opened.ok()) return Code(opened.failure());
    Bytes signer = platform::EncodeDer<X509>(opened.value().get(), i2d_X509);
    if (!firstSigner_) firstSigner_ = signer;
    return signer.empty() || signer != *firstSigner_ ? err::kVerifySignedEnvelope : err::kSuccess;
  }

 private:
  std::optional<Bytes> firstSigner_;
};

// Opens a Base64 envelope with the keys of "MY" and hands its content out as text.
template <typename Opener>
void OpenToText(const char* envelope, std::string& out) {
  RunExport([&] {
    std::optional<platform::CertStore> store;
    int32_t code = OpenMyStore(store);
    Bytes content;
    if (code == err::kSuccess) code = Opener(*store)(Arg(envelope), content);
    std::string text;
    if (code == err::kSuccess) code = ContentAsText(content, text);
    if (code == err::kSuccess) out = std::move(text);
    return code;
  });
}

// Opens every message of an envelope block file with the keys of "MY" into `outputPath`.
template <typename Decoder>
int OpenBlockFile(const char* inputPath, const char* outputPath) {
  return RunExport([&] {
    std::optional<platform::CertStore> store;
    int32_t code = OpenMyStore(store);
    if (code != err::kSuccess) return code;
    Decoder decoder(*store);
    return EnvelopeBlockFile().Read(Arg(inputPath), Arg(outputPath), decoder);
  });
}

// The signer, then the recipient.
[[nodiscard]] int32_t SignedEnvelopeParties(const char* subjectFilter, const char* recipientCertificate,
                                            CertInfoRecord* record, Signer& signer, platform::X509Ptr& recipient) {
  int32_t code = LookupSignerCertificate(Arg(subjectFilter), FilterKind::Subject, record, signer);
  return code == err::kSuccess ? DecodeCertificate(Arg(recipientCertificate), recipient) : code;
}

}  // namespace

void EncryptEnvelop(const char* data, const char* recipientCertificate, std::string& out) {
  RunExport([&] {
    platform::X509Ptr recipient;
    int32_t code = DecodeCertificate(Arg(recipientCertificate), recipient);
    std::string text;
    if (code == err::kSuccess) code = EnvelopeMaker(recipient.get())(TextBytes(data), text);
    if (code == err::kSuccess) out = std::move(text);
    return code;
  });
}

void EncryptEnvelopEx(const char* inputPath, const char* recipientCertificate, const char* outputPath,
                      std::string& out) {
  RunExport([&] {
    platform::X509Ptr recipient;
    int32_t code = DecodeCertificate(Arg(recipientCertificate), recipient);
    if (code != err::kSuccess) return code;
    EnvelopeEncoder encoder(recipient.get());
    return EnvelopeBlockFile().Write(Arg(inputPath), Arg(outputPath), out, encoder);
  });
}

void DecryptEnvelop(const char* envelope, std::string& out) { OpenToText<EnvelopeOpener>(envelope, out); }

int DecryptEnvelopEx(const char* inputPath, const char* outputPath) {
  return OpenBlockFile<EnvelopeDecoder>(inputPath, outputPath);
}

void CreateSignedEnvelop(const char* subjectFilter, const char* data, const char* recipientCertificate,
                         CertInfoRecord* record, std::string& out) {
  RunExport([&] {
    Signer signer;
    platform::X509Ptr recipient;
    int32_t code = SignedEnvelopeParties(subjectFilter, recipientCertificate, record, signer, recipient);
    std::string text;
    if (code == err::kSuccess) code = SignedEnvelopeMaker(signer, recipient.get())(TextBytes(data), text);
    if (code == err::kSuccess) out = std::move(text);
    return code;
  });
}

void CreateSignedEnvelopEx(const char* subjectFilter, const char* inputPath, const char* recipientCertificate,
                           const char* outputPath, CertInfoRecord* record, std::string& out) {
  RunExport([&] {
    Signer signer;
    platform::X509Ptr recipient;
    int32_t code = SignedEnvelopeParties(subjectFilter, recipientCertificate, record, signer, recipient);
    if (code != err::kSuccess) return code;
    SignedEnvelopeEncoder encoder(signer, recipient.get());
    return EnvelopeBlockFile().Write(Arg(inputPath), Arg(outputPath), out, encoder);
  });
}

void VerifySignedEnvelop(const char* envelope, std::string& out) { OpenToText<SignedEnvelopeOpener>(envelope, out); }

int VerifySignedEnvelopEx(const char* inputPath, const char* outputPath) {
  return OpenBlockFile<SignedEnvelopeDecoder>(inputPath, outputPath);
}
