// SM2 signed data: SM2DetachSign, SM2DetachSignEx, SM2AttachSign, SM2AttachSignEx and their
// verifications.
#include <algorithm>
#include <optional>

#include "platform/base64.h"
#include "platform/files.h"
#include "signing/frame/errors.h"
#include "signing/frame/export_files.h"
#include "signing/frame/run_export.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "signing/sm2ops/raw_signature.h"
#include "signing/sm2ops/signed_data.h"

using namespace sablin;
using namespace sablin::sm2ops;

namespace {

std::string_view Text(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The DER message around a signature already made: the signer's certificate comes from the
// record (as SM2SignInit left it).
[[nodiscard]] int32_t Wrap(const CertInfoRecord* record, std::string_view signatureBase64,
                           std::optional<ByteView> content, std::vector<uint8_t>& der) {
  platform::X509Ptr signer;
  if (int32_t code = RecordCertificate(record, signer); code != err::kSuccess) return code;
  std::vector<uint8_t> signature;
  if (!base64::Decode(signatureBase64, signature)) return err::kSign;
  return BuildSignedData(signer.get(), signature, content, der);
}

// The message over a text, signed first (the record is read after the signature, as callers know it).
[[nodiscard]] int32_t SignText(const char* data, const CertInfoRecord* record, Carried carried, std::string& out) {
  std::string signature;
  std::vector<uint8_t> der;
  int32_t code = SignMessage(TextBytes(data), signature);
  if (code == err::kSuccess) {
    code = Wrap(record, signature, carried == Carried::Attached ? std::optional(TextBytes(data)) : std::nullopt, der);
  }
  if (code == err::kSuccess) out = base64::Encode(der);
  return code;
}

// The message over a file, to `outputPath` or, when that is empty, to `out`. The file is never
// held: it is hashed piece by piece, and an attached message reads it once more into its place,
// the very bytes that were signed (TwiceReadInput).
[[nodiscard]] int32_t SignFileTo(const char* inputPath, const CertInfoRecord* record, const char* outputPath,
                                 Carried carried, std::string& out) {
  std::string signature;
  TwiceReadInput input;
  int32_t code;
  if (carried == Carried::Detached) {
    code = SignFile(Arg(inputPath), signature);
  } else {
    KeySigner signer;
    code = signer.Open();
    if (code == err::kSuccess) code = input.Open(Arg(inputPath));
    if (code == err::kSuccess && Arg(outputPath).empty()) code = RoomFor(input.TextSize());
    std::vector<uint8_t> der;
    if (code == err::kSuccess) {
      MessageDigest digest(signer.key());
      code = input.ReadFirst([&](std::span<const uint8_t> piece) { digest.Update(piece); })
                 ? signer.Sign(digest.Final(), der)
                 : err::kOpenFile;
    }
    if (code == err::kSuccess) signature = base64::Encode(der);
  }
  std::vector<uint8_t> message;
  if (code == err::kSuccess) code = Wrap(record, signature, std::nullopt, message);
  if (code != err::kSuccess) return code;
  if (carried == Carried::Attached) return WriteAttachedMessage(message, input, Arg(inputPath), Arg(outputPath), out);
  std::string text = base64::Encode(message);
  if (!Arg(outputPath).empty()) return WriteOutputFile(Arg(outputPath), Arg(inputPath), text);
  out = std::move(text);
  return err::kSuccess;
}

// A message given as text or read from a file: exactly one of them (-10101001).
[[nodiscard]] int32_t MessageText(const char* text, const char* path, std::vector<uint8_t>& fromFile,
                                  std::string_view& message) {
  if (Arg(text).empty() == Arg(path).empty()) return err::kParameter;
  if (!Arg(text).empty()) {
    message = Arg(text);
    return err::kSuccess;
  }
  // A detached message is small: a larger file is none, and is not read.
  int32_t code = ReadInputFile(Arg(path), fromFile, InputKind::SignatureText);
  message = Text(fromFile);
  return code;
}

}  // namespace

void SM2DetachSign(const char* data, CertInfoRecord* signer, std::string& out) {
  RunExport([&] { return signer ? SignText(data, signer, Carried::Detached, out) : err::kParameter; });
}

void SM2DetachSignEx(const char* inputPath, CertInfoRecord* signer, const char* outputPath, std::string& out) {
  RunExport(
      [&] { return signer ? SignFileTo(inputPath, signer, outputPath, Carried::Detached, out) : err::kParameter; });
}

void SM2AttachSign(const char* data, CertInfoRecord* signer, std::string& out) {
  RunExport([&] { return signer ? SignText(data, signer, Carried::Attached, out) : err::kParameter; });
}

void SM2AttachSignEx(const char* inputPath, CertInfoRecord* signer, const char* outputPath, std::string& out) {
  RunExport(
      [&] { return signer ? SignFileTo(inputPath, signer, outputPath, Carried::Attached, out) : err::kParameter; });
}

int SM2VerifyDetachedSign(const char* signature, const char* data, CertInfoRecord* signer) {
  return RunExport([&] {
    if (!signer) return err::kParameter;
    SignedMessage message;
    int32_t code = ReadSignedData(Arg(signature), Carried::Detached, message);
    if (code == err::kSuccess)
      code = SM2VerifyWithCert(message.signatureBase64, TextBytes(data), message.certificateBase64);
    return code == err::kSuccess ? FillSignerRecord(message.signer, *signer) : code;
  });
}

int SM2VerifyDetachedSignEx(const char* signature, const char* signaturePath, const char* dataPath,
                            CertInfoRecord* signer) {
  return RunExport([&] {
    std::vector<uint8_t> fromFile;
    std::string_view text;
    int32_t code = MessageText(signature, signaturePath, fromFile, text);
    if (code != err::kSuccess) return code;
    if (!signer) return err::kParameter;
    SignedMessage message;
    if (int32_t read = ReadSignedData(text, Carried::Detached, message); read != err::kSuccess) return read;
    std::optional<platform::File> data = platform::File::Open(Arg(dataPath));
    if (!data) return err::kOpenFile;
    code = VerifyFileSignature(message.signatureBase64, *data, message.certificateBase64);
    return code == err::kSuccess ? FillSignerRecord(message.signer, *signer) : code;
  });
}

int SM2VerifyAttachedSign(const char* signature, CertInfoRecord* signer) {
  return RunExport([&] {
    if (!signer) return err::kParameter;
    SignedMessage message;
    int32_t code = ReadSignedData(Arg(signature), Carried::Attached, message);
    if (code != err::kSuccess) return code;
    // The content as text, up to its first NUL; that is what must have been signed.
    std::string content(message.content.begin(), std::find(message.content.begin(), message.content.end(), 0));
    code = SM2VerifyWithCert(message.signatureBase64, TextBytes(content.c_str()), message.certificateBase64);
    if (code == err::kSuccess) code = FillSignerRecord(message.signer, *signer);
    if (code == err::kSuccess) State().attachedSignSource = std::move(content);
    return code;
  });
}

int SM2VerifyAttachedSignEx(const char* signaturePath, CertInfoRecord* signer) {
  return RunExport([&] {
    if (!signer) return err::kParameter;
    // The text is decoded as it is read, the DER let go once parsed.
    SignedMessage message;
    {
      std::vector<uint8_t> der;
      if (int32_t code = ReadBase64InputFile(Arg(signaturePath), der, err::kDataFormat); code != err::kSuccess)
        return code;
      if (int32_t code = ReadSignedDataDer(der, Carried::Attached, message); code != err::kSuccess) return code;
    }
    int32_t code = SM2VerifyWithCert(message.signatureBase64, message.content, message.certificateBase64);
    CertInfoRecord filled = *signer;
    if (code == err::kSuccess) code = FillSignerRecord(message.signer, filled);
    // Every byte of the content goes to the file; one that cannot be written is a failure, so
    // that no caller takes a missing or stale file for the verified content.
    const std::string& contentPath = State().attachedSignSourceFilePath;
    if (code == err::kSuccess && !contentPath.empty()) {
      code = WriteOutputFile(
          contentPath, Arg(signaturePath),
          std::string_view(reinterpret_cast<const char*>(message.content.data()), message.content.size()));
    }
    if (code == err::kSuccess) *signer = filled;
    return code;
  });
}
