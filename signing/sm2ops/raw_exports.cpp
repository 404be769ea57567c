// SM2 raw signatures: SM2Sign, SM2SignBase64, SM2SignEx, SM2VerifySign, SM2VerifySignBase64 and
// SM2VerifySignEx.
#include <optional>

#include "platform/base64.h"
#include "platform/files.h"
#include "signing/frame/errors.h"
#include "signing/frame/export_files.h"
#include "signing/frame/run_export.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "signing/sm2ops/raw_signature.h"

using namespace sablin;
using namespace sablin::sm2ops;

namespace {

// Data given as Base64: -10101009 when it does not decode, rather than signing something else.
[[nodiscard]] int32_t DecodeData(const char* base64, std::vector<uint8_t>& data) {
  return base64::Decode(Arg(base64), data) ? err::kSuccess : err::kBase64ToBinary;
}

}  // namespace

void SM2Sign(const char* data, std::string& out) {
  RunExport([&] {
    std::string signature;
    int32_t code = SignMessage(TextBytes(data), signature);
    if (code == err::kSuccess) out = std::move(signature);
    return code;
  });
}

void SM2SignBase64(const char* data, std::string& out) {
  RunExport([&] {
    std::vector<uint8_t> bytes;
    std::string signature;
    int32_t code = DecodeData(data, bytes);
    if (code == err::kSuccess) code = SignMessage(bytes, signature);
    if (code == err::kSuccess) out = std::move(signature);
    return code;
  });
}

void SM2SignEx(const char* inputPath, const char* outputPath, std::string& out) {
  RunExport([&] {
    std::string signature;
    int32_t code = SignFile(Arg(inputPath), signature);
    if (code != err::kSuccess) return code;
    // The file holds the Base64 text alone: no line break, no terminator.
    if (!Arg(outputPath).empty()) return WriteOutputFile(Arg(outputPath), Arg(inputPath), signature);
    out = std::move(signature);
    return err::kSuccess;
  });
}

int SM2VerifySign(const char* signature, const char* data, const char* certificate) {
  return RunExport([&] { return SM2VerifyWithCert(Arg(signature), TextBytes(data), Arg(certificate)); });
}

int SM2VerifySignBase64(const char* signature, const char* data, const char* certificate) {
  return RunExport([&] {
    std::vector<uint8_t> bytes;
    int32_t code = DecodeData(data, bytes);
    return code == err::kSuccess ? SM2VerifyWithCert(Arg(signature), bytes, Arg(certificate)) : code;
  });
}

int SM2VerifySignEx(const char* signature, const char* signaturePath, const char* dataPath, const char* certificate) {
  return RunExport([&] {
    // Exactly one signature source, before any file is touched.
    if (Arg(signature).empty() == Arg(signaturePath).empty()) return err::kParameter;
    std::optional<platform::File> data = platform::File::Open(Arg(dataPath));
    if (!data) return err::kOpenFile;
    if (!Arg(signature).empty()) return VerifyFileSignature(Arg(signature), *data, Arg(certificate));
    std::vector<uint8_t> text;
    // A signature is small: a larger file is none, and is not read.
    if (int32_t code = ReadInputFile(Arg(signaturePath), text, InputKind::SignatureText); code != err::kSuccess)
      return code;
    return VerifyFileSignature(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), *data,
                               Arg(certificate));
  });
}
