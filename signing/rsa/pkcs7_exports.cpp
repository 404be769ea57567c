// PKCS #7 signatures: DetachSign, DetachSignEx, AttachSign, AttachSignEx and their verifications.
#include <optional>

#include "platform/base64.h"
#include "platform/msgcrypto/der.h"
#include "platform/msgcrypto/signed_data.h"
#include "signing/frame/errors.h"
#include "signing/frame/export_files.h"
#include "signing/frame/state.h"
#include "signing/rsa/rsa_support.h"
#include "signing/rsa/signing_key.h"
#include "signing/sablin.h"

using namespace sablin;
using namespace sablin::rsa;
namespace msg = platform::msgcrypto;

namespace {

// The Base64 signed-data message over `data` by the record's signer.
[[nodiscard]] int32_t SignData(const Signer& signer, ByteView data, bool detached, std::string& base64) {
  std::optional<msg::RsaSigner> key = AcquirePrivateKey(signer);
  if (!key) return err::kSign;
  msg::Result<Bytes> message = msg::SignMessage(signer.cert(), *key, SignDigest(), data, detached);
  if (!message.ok()) return CodeFor(message.failure(), err::kSign);
  base64 = base64::Encode(message.value());
  return err::kSuccess;
}

[[nodiscard]] int32_t SignText(const char* filter, const char* data, CertInfoRecord* record, bool detached,
                               std::string& out) {
  Signer signer;
  int32_t code = LookupSignerCertificate(Arg(filter), FilterKind::Subject, record, signer);
  std::string base64;
  if (code == err::kSuccess) code = SignData(signer, TextBytes(data), detached, base64);
  if (code == err::kSuccess) out = std::move(base64);
  return code;
}

// The message goes to `outputPath`, or to `out` when that is empty. The file is never held: it
// is hashed piece by piece, and an attached message reads it once more into its place.
[[nodiscard]] int32_t SignFile(const char* filter, const char* inputPath, CertInfoRecord* record,
                               const char* outputPath, bool detached, std::string& out) {
  Signer signer;
  int32_t code = LookupSignerCertificate(Arg(filter), FilterKind::Subject, record, signer);
  TwiceReadInput input;
  if (code == err::kSuccess) code = input.Open(Arg(inputPath));
  if (code == err::kSuccess && !detached && Arg(outputPath).empty()) code = RoomFor(input.TextSize());
  if (code != err::kSuccess) return code;
  std::optional<msg::RsaSigner> key = AcquirePrivateKey(signer);
  if (!key) return err::kSign;
  msg::Result<Bytes> message = msg::SignDetachedMessage(signer.cert(), *key, SignDigest(),
                                                        [&](const auto& piece) { return input.ReadFirst(piece); });
  if (!message.ok()) return CodeFor(message.failure(), err::kSign);
  if (!detached) return WriteAttachedMessage(message.value(), input, Arg(inputPath), Arg(outputPath), out);
  std::string base64 = base64::Encode(message.value());
  if (!Arg(outputPath).empty()) return WriteOutputFile(Arg(outputPath), Arg(inputPath), base64);
  out = std::move(base64);
  return err::kSuccess;
}

// A message given as Base64 text; one that does not decode cannot be read.
[[nodiscard]] int32_t DecodeMessage(std::string_view base64, Bytes& der) {
  return base64::Decode(base64, der) ? err::kSuccess : err::kVerify;
}

[[nodiscard]] int32_t VerifyDetached(std::string_view signature, const msg::ContentFeed& data, CertInfoRecord* record) {
  Bytes der;
  int32_t code = DecodeMessage(signature, der);
  if (code != err::kSuccess) return code;
  msg::Result<platform::X509Ptr> signer = msg::VerifyDetachedMessage(der, data);
  if (!signer.ok()) return CodeFor(signer.failure(), err::kVerify);
  return FillSignerRecord(signer.value().get(), record);
}

// The content and signer of an attached message; empty content counts as none.
[[nodiscard]] int32_t VerifyAttached(std::string_view signature, msg::VerifiedMessage& verified) {
  Bytes der;
  int32_t code = DecodeMessage(signature, der);
  if (code != err::kSuccess) return code;
  msg::Result<msg::VerifiedMessage> result = msg::VerifyMessage(der);
  if (!result.ok()) return CodeFor(result.failure(), err::kVerify);
  if (result.value().content.empty()) return err::kBufferLength;
  verified = std::move(result.value());
  return err::kSuccess;
}

}  // namespace

void DetachSign(const char* subjectFilter, const char* data, CertInfoRecord* record, std::string& out) {
  RunExport([&] { return SignText(subjectFilter, data, record, true, out); });
}

void DetachSignEx(const char* subjectFilter, const char* inputPath, CertInfoRecord* record, const char* outputPath,
                  std::string& out) {
  RunExport([&] { return SignFile(subjectFilter, inputPath, record, outputPath, true, out); });
}

void AttachSign(const char* subjectFilter, const char* data, CertInfoRecord* record, std::string& out) {
  RunExport([&] { return SignText(subjectFilter, data, record, false, out); });
}

void AttachSignEx(const char* subjectFilter, const char* inputPath, CertInfoRecord* record, const char* outputPath,
                  std::string& out) {
  RunExport([&] { return SignFile(subjectFilter, inputPath, record, outputPath, false, out); });
}

int VerifyDetachedSign(const char* signature, const char* data, CertInfoRecord* signer) {
  return RunExport([&] {
    return signer ? VerifyDetached(Arg(signature), msg::WholeContent(TextBytes(data)), signer) : err::kParameter;
  });
}

int VerifyDetachedSignEx(const char* signature, const char* signaturePath, const char* dataPath,
                         CertInfoRecord* signer) {
  return RunExport([&] {
    // Exactly one of the signature text and the signature file, before any file is opened.
    if (Arg(signature).empty() == Arg(signaturePath).empty() || !signer) return err::kParameter;
    std::optional<platform::File> data = platform::File::Open(Arg(dataPath));
    if (!data) return err::kOpenFile;
    // The data is hashed piece by piece; only the signature, which is small, is held.
    if (!Arg(signature).empty()) return VerifyDetached(Arg(signature), FileContent(*data), signer);
    Bytes text;
    int32_t code = ReadInputFile(Arg(signaturePath), text, InputKind::SignatureText);
    if (code != err::kSuccess) return code;
    return VerifyDetached(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), FileContent(*data),
                          signer);
  });
}

int VerifyAttachedSign(const char* signature, CertInfoRecord* signer) {
  return RunExport([&] {
    State().attachedSignSource.clear();
    if (!signer) return err::kParameter;
    msg::VerifiedMessage verified;
    int32_t code = VerifyAttached(Arg(signature), verified);
    // Content cut at a NUL would not be all that was signed.
    std::string content;
    if (code == err::kSuccess) code = ContentAsText(verified.content, content);
    if (code == err::kSuccess) code = FillSignerRecord(verified.signer.get(), signer);
    if (code == err::kSuccess) State().attachedSignSource = std::move(content);
    return code;
  });
}

int VerifyAttachedSignEx(const char* signaturePath, CertInfoRecord* signer) {
  return RunExport([&] {
    if (!signer) return err::kParameter;
    // The text is decoded as it is read; the content is verified and written where it lies in the DER.
    Bytes der;
    int32_t read = ReadBase64InputFile(Arg(signaturePath), der, err::kVerify);
    if (read != err::kSuccess) return read;
    msg::Result<msg::VerifiedInPlace> verified = msg::VerifyMessageInPlace(ByteView(der));
    if (!verified.ok()) return CodeFor(verified.failure(), err::kVerify);
    if (verified.value().content.empty()) return err::kBufferLength;  // empty content counts as none
    CertInfoRecord filled{};
    int32_t code = FillSignerRecord(verified.value().signer.get(), &filled);
    // The content file holds every byte; a caller must not read a missing or stale one as verified.
    const std::string& contentPath = State().attachedSignSourceFilePath;
    if (code == err::kSuccess && !contentPath.empty()) {
      ByteView content = verified.value().content;
      code = WriteOutputFile(contentPath, Arg(signaturePath),
                             std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    }
    if (code == err::kSuccess) *signer = filled;
    return code;
  });
}
