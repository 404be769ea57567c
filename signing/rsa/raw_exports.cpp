// Raw RSA signatures: Sign, SignEx, SignHash, VerifySign, VerifySignEx, VerifySignHash.
#include <optional>

#include "signing/frame/errors.h"
#include "signing/frame/export_files.h"
#include "signing/frame/state.h"
#include "signing/rsa/raw_signature.h"
#include "signing/sablin.h"

using namespace sablin;
using namespace sablin::rsa;

namespace {

// A view over the same bytes with no copy; it is valid only while `bytes` lives.
std::string_view View(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Assigns the value to `out` only when it was made.
[[nodiscard]] int32_t Deliver(int32_t code, std::string& value, std::string& out) {
  // On failure `out` keeps whatever it held before the call.
  if (code == err::kSuccess) out = std::move(value);
  return code;
}

}  // namespace

void Sign(const char* serialFilter, const char* data, CertInfoRecord* record, std::string& out) {
  RunExport([&] {
    std::string value;
    // The certificate is looked up by serial, and the text is hashed and signed in one call.
    return Deliver(SignDataWith(SignDigest(), Arg(serialFilter), TextBytes(data), record, value), value, out);
  });
}

void SignEx(const char* serialFilter, const char* inputPath, CertInfoRecord* record, const char* outputPath,
            std::string& out) {
  RunExport([&] {
    RawSigner signer;
    // The signer is prepared before the input is opened, so a lookup failure is reported ahead of
    // a missing file.
    int32_t code = PrepareRawSigner(Arg(serialFilter), record, signer);
    std::optional<platform::File> data;
    // The file is opened only once the signer is ready; failing to open it gives kOpenFile.
    if (code == err::kSuccess && !(data = platform::File::Open(Arg(inputPath)))) code = err::kOpenFile;
    std::string value;
    // The file is hashed piece by piece, never held whole.
    if (code == err::kSuccess) code = SignRawData(signer, SignDigest(), FileContent(*data), value);
    // With an output path the signature goes to that file only, and `out` is left untouched.
    if (code == err::kSuccess && !Arg(outputPath).empty())
      return WriteOutputFile(Arg(outputPath), Arg(inputPath), value);
    return Deliver(code, value, out);
  });
}

void SignHash(const char* serialFilter, const char* hash, CertInfoRecord* record, std::string& out) {
  RunExport([&] {
    std::string value;
    // The hash arrives as Base64 and must decode to exactly the digest's length.
    return Deliver(SignHashWith(SignDigest(), Arg(serialFilter), Arg(hash), record, value), value, out);
  });
}

int VerifySign(const char* signature, const char* data, const char* certificate) {
  return RunExport([&] { return VerifyDataWith(SignDigest(), Arg(signature), TextBytes(data), Arg(certificate)); });
}

int VerifySignEx(const char* signature, const char* signaturePath, const char* dataPath, const char* certificate) {
  return RunExport([&] {
    // Exactly one of the signature text and the signature file, before the certificate is read.
    if (Arg(signature).empty() == Arg(signaturePath).empty()) return err::kParameter;
    // The certificate is decoded and its RSA key checked before the data file is opened.
    RawVerifier verifier;
    int32_t code = PrepareRawVerifier(Arg(certificate), verifier);
    std::optional<platform::File> data;
    if (code == err::kSuccess && !(data = platform::File::Open(Arg(dataPath)))) code = err::kOpenFile;
    // The data is hashed piece by piece; only the signature, which is small, is held.
    Bytes text;
    // The signature file is read only when no signature text was given; the check above ensures
    // exactly one is present.
    if (code == err::kSuccess && Arg(signature).empty()) {
      code = ReadInputFile(Arg(signaturePath), text, InputKind::SignatureText);
    }
    // When reading the file failed, `text` is empty, but `value` is then unused because `code`
    // carries the error.
    std::string_view value = Arg(signature).empty() ? View(text) : Arg(signature);
    // The file is dereferenced only when `code` is kSuccess, which implies the open succeeded.
    return code == err::kSuccess ? VerifyRawData(verifier, SignDigest(), value, FileContent(*data)) : code;
  });
}

int VerifySignHash(const char* signature, const char* hash, const char* certificate) {
  return RunExport([&] { return VerifyHashWith(SignDigest(), Arg(signature), Arg(hash), Arg(certificate)); });
}
