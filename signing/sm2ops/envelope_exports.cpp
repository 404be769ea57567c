// SM2 digital envelopes: SM2EncryptEnvelop, SM2EncryptEnvelopEx, SM2DecryptEnvelop and
// SM2DecryptEnvelopEx. The "Ex" forms write and read envelope block files.
#include <algorithm>
#include <functional>

#include "signing/envelope/block_file.h"
#include "signing/frame/errors.h"
#include "signing/frame/run_export.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "signing/sm2ops/envelope_message.h"
#include "signing/sm2ops/envelope_opener.h"
#include "signing/sm2ops/key_wrap.h"

using namespace sablin;
using namespace sablin::sm2ops;

void SM2EncryptEnvelop(const char* content, const char* recipientCertificate, std::string& out) {
  RunExport([&] {
    // Empty content is refused before any content key is made or wrapped.
    if (Arg(content).empty()) return err::kParameter;
    ContentKey key;
    std::vector<uint8_t> recipientInfo;
    int32_t code = WrapForRecipient(Arg(recipientCertificate), key, recipientInfo);
    if (code != err::kSuccess) return code;
    gm::Sm4Cipher cipher(key.bytes);
    std::string envelope;
    code = EnvelopeWriter(cipher, std::move(recipientInfo))(TextBytes(content), envelope);
    // The caller's string is replaced only on success, so a failure leaves it as it was.
    if (code == err::kSuccess) out = std::move(envelope);
    return code;
  });
}

int SM2EncryptEnvelopEx(const char* inputPath, const char* recipientCertificate, const char* outputPath,
                        std::string& out) {
  return RunExport([&] {
    // One content key and one wrapping for the whole file.
    ContentKey key;
    std::vector<uint8_t> recipientInfo;
    int32_t code = WrapForRecipient(Arg(recipientCertificate), key, recipientInfo);
    if (code != err::kSuccess) return code;
    // The writer keeps a reference to this cipher, so the cipher must outlive every use of the
    // writer; both live until Write returns.
    gm::Sm4Cipher cipher(key.bytes);
    EnvelopeWriter writer(cipher, std::move(recipientInfo));
    return EnvelopeBlockFile().Write(Arg(inputPath), Arg(outputPath), out, writer);
  });
}

void SM2DecryptEnvelop(const char* envelope, std::string& out) {
  RunExport([&] {
    // The opener asks the device for the content key through OpenEnvelopeKey as it accepts the
    // parsed envelope, before any content is decrypted.
    EnvelopeOpener opener(EnvelopeKind::Enveloped);
    std::vector<uint8_t> content;
    int32_t code = opener(Arg(envelope), content);
    // Handed out as text: up to its first NUL.
    if (code == err::kSuccess) out.assign(content.begin(), std::find(content.begin(), content.end(), 0));
    return code;
  });
}

int SM2DecryptEnvelopEx(const char* inputPath, const char* outputPath) {
  return RunExport([&] {
    EnvelopeOpener opener(EnvelopeKind::Enveloped);
    // The decoder passes each message of the block file through the one opener. The key is opened
    // once, for the first message, and every later message must carry the same wrapped key,
    // recipient and signer, or it fails as a data format error.
    EnvelopeDecoder decoder(opener);
    return EnvelopeBlockFile().Read(Arg(inputPath), Arg(outputPath), decoder);
  });
}
