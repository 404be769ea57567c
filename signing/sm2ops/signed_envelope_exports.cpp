// SM2 signed-and-enveloped data: SM2CreateSignedEnvelop, SM2CreateSignedEnvelopEx,
// SM2VerifySignedEnvelop and SM2VerifySignedEnvelopEx. The content is signed on the signer's USB
// key, enveloped for the recipient as the SM2 envelopes are, and the signature travels in clear in
// the SignerInfo with the signer's certificate; opening verifies it before any content goes out.
#include <algorithm>
#include <functional>

#include "platform/base64.h"
#include "signing/envelope/block_file.h"
#include "signing/frame/errors.h"
#include "signing/frame/run_export.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "signing/sm2ops/envelope_message.h"
#include "signing/sm2ops/envelope_opener.h"
#include "signing/sm2ops/key_wrap.h"
#include "signing/sm2ops/raw_signature.h"

using namespace sablin;
using namespace sablin::sm2ops;

namespace {

// Signs on the key that SM2SignInit connects for the filter and record, and closes the connection
// again whatever happens: the codes of SM2SignInit or of `sign`.
[[nodiscard]] int32_t SignOnKey(const char* filter, CertInfoRecord* record, const std::function<int32_t()>& sign) {
  struct Final {
    ~Final() { SM2SignFinal(); }
  } final;
  if (SM2SignInit(filter, record) == 0) return sign();
  return State().lastErrorCode != err::kSuccess ? State().lastErrorCode : err::kCertNotFound;
}

}  // namespace

void SM2CreateSignedEnvelop(const char* subjectFilter, const char* content, const char* recipientCertificate,
                            CertInfoRecord* record, std::string& out) {
  RunExport([&] {
    if (Arg(content).empty()) return err::kParameter;
    std::string signature;
    int32_t code = SignOnKey(subjectFilter, record, [&] { return SignMessage(TextBytes(content), signature); });
    // The recipient is looked at after the signature, as callers know it (a PIN may have been asked).
    SignedEnvelopeParts parts;
    if (code == err::kSuccess) code = parts.Prepare(Arg(recipientCertificate), record, signature);
    std::string envelope;
    if (code == err::kSuccess) code = (*parts.writer)(TextBytes(content), envelope);
    if (code == err::kSuccess) out = std::move(envelope);
    return code;
  });
}

void SM2CreateSignedEnvelopEx(const char* subjectFilter, const char* inputPath, const char* recipientCertificate,
                              const char* outputPath, CertInfoRecord* record, std::string& out) {
  RunExport([&] {
    // One signature over the whole file, one wrapped key; every block's message repeats both.
    std::string signature;
    int32_t code = SignOnKey(subjectFilter, record, [&] { return SignFile(Arg(inputPath), signature); });
    SignedEnvelopeParts parts;
    if (code == err::kSuccess) code = parts.Prepare(Arg(recipientCertificate), record, signature);
    if (code != err::kSuccess) return code;
    return EnvelopeBlockFile().Write(Arg(inputPath), Arg(outputPath), out, *parts.writer);
  });
}

void SM2VerifySignedEnvelop(const char* envelope, std::string& out) {
  RunExport([&] {
    EnvelopeOpener opener(EnvelopeKind::SignedAndEnveloped);
    std::vector<uint8_t> content;
    int32_t code = opener(Arg(envelope), content);
    if (code != err::kSuccess) return code;
    // The content is a text up to its first NUL, and that text is what must have been signed.
    std::string text(content.begin(), std::find(content.begin(), content.end(), 0));
    code = SM2VerifyWithCert(opener.signatureBase64(), TextBytes(text.c_str()), opener.signerCertificateBase64());
    if (code == err::kSuccess) out = std::move(text);
    return code;
  });
}

int SM2VerifySignedEnvelopEx(const char* inputPath, const char* outputPath) {
  return RunExport([&] { return VerifySignedEnvelopeFile(Arg(inputPath), Arg(outputPath), EnvelopeBlockFile()); });
}
