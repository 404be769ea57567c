// SealSignSeal: a hash stamped with the chosen seal, by the signer that SealInitClient chose.
#include <ctime>

#include "seals/stamp/sm2_stamp.h"
#include "seals/verify/rsa_seal.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/errors.h"
#include "signing/frame/run_export.h"
#include "signing/frame/state.h"
#include "signing/rsa/raw_signature.h"
#include "signing/sablin.h"
#include "signing/sm2ops/raw_signature.h"

using namespace sablin;

namespace {

// The SM2 seal signature, signed on the signer's key (PIN cached or asked for).
[[nodiscard]] int32_t StampSm2(std::string_view hashBase64, std::string& out) {
  LibraryState& state = State();
  gm::Asn1Ptr<SES_Signature> signature;
  std::vector<uint8_t> toSign;
  int32_t code = seals::PrepareSm2Stamp(state.selectedSeal, state.sealSignerRecord, hashBase64,
                                        static_cast<int64_t>(std::time(nullptr)), signature, toSign);
  if (code != err::kSuccess) return code;
  std::string value;
  code = CodeOf(SM2SignInit("", &state.sealSignerRecord));
  if (code == err::kSuccess) code = sm2ops::SignMessage(toSign, value);
  SM2SignFinal();
  if (code != err::kSuccess) return code;
  return seals::FinishSm2Stamp(*signature, value, out);
}

// The RSA seal signature: the raw SHA-1 signature of the hash in a detached PKCS #7 message.
[[nodiscard]] int32_t StampRsa(std::string_view hashBase64, std::string& out) {
  CertInfoRecord& signer = State().sealSignerRecord;
  std::string value;
  int32_t code = rsa::SignHashWith(rsa::DigestAlgorithm::Sha1, "", hashBase64, &signer, value);
  if (code != err::kSuccess) return code;
  return seals::BuildRsaSealSignature(value, certs::FieldText(signer.certificate), out);
}

}  // namespace

void SealSignSeal(const char* hash, const void* /*unused*/, std::string& out) {
  RunExport([&]() -> int32_t {
    if (!certs::HasCertificate(State().sealSignerRecord)) return err::kSealNotInitialized;
    std::string signature;
    int32_t code =
        State().sealSignerRecord.algorithm == 2 ? StampSm2(Arg(hash), signature) : StampRsa(Arg(hash), signature);
    if (code == err::kSuccess) out = std::move(signature);
    return code;
  });
}
