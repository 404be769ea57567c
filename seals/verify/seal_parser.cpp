// SealParser: one item of a seal signature.
#include <cstdio>

#include "platform/base64.h"
#include "platform/local_time.h"
#include "seals/asn1/asn1_time.h"
#include "seals/verify/rsa_seal.h"
#include "seals/verify/sm2_seal.h"
#include "signing/certs/cert_input.h"
#include "signing/certs/cert_text.h"
#include "signing/frame/errors.h"
#include "signing/frame/run_export.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"

using namespace sablin;

namespace {

namespace msg = platform::msgcrypto;

std::string Base64Of(std::span<const uint8_t> bytes) { return base64::Encode(bytes.data(), bytes.size()); }

// The subject's common name of a certificate (Base64): 0 or -10101009.
[[nodiscard]] int32_t CommonName(std::string_view certificate, std::string& out) {
  platform::X509Ptr cert;
  if (int32_t code = certs::DecodeCertificate(certificate, cert)) return code;
  out = seals::GetCommonNameFromDN(certs::GetSubjectText(cert.get()));
  return err::kSuccess;
}

// A moment in local time in `format` (year, month, day, hour, minute, second); nothing when the C
// library cannot represent it.
bool WriteLocalTime(std::optional<int64_t> seconds, const char* format, std::string& out) {
  std::optional<std::tm> local = seconds ? platform::LocalTimeOf(*seconds) : std::nullopt;
  if (!local) return false;
  out = platform::TimeText(*local, format);
  return true;
}

// Items of a PKCS #7 seal signature. A message that does not decode, or lacks what an item needs,
// gives nothing and no code; items 3 and 4 set the codes of GetRsaSealSignerCert.
[[nodiscard]] int32_t ParseRsa(std::string_view sealSignature, int item, std::string& out) {
  if (item == 3 || item == 4) {
    int32_t code = err::kSuccess;
    std::string certificate = seals::GetRsaSealSignerCert(sealSignature, code);
    SetLastError(code);
    if (item == 3) {
      if (!certificate.empty()) out = std::move(certificate);
      return err::kSuccess;
    }
    return CommonName(certificate, out);
  }
  seals::RsaSealMessage message;
  const int32_t read = seals::ReadRsaSealSignature(sealSignature, message);
  if (!message.signer || (read != err::kSuccess && read != err::kSealSignerCert)) return err::kSuccess;
  PKCS7_SIGNER_INFO* signer = message.signer;
  switch (item) {
    case 1: {
      const ASN1_TYPE* time = PKCS7_get_signed_attribute(signer, NID_pkcs9_signingTime);
      if (time && (time->type == V_ASN1_UTCTIME || time->type == V_ASN1_GENERALIZEDTIME)) {
        WriteLocalTime(seals::TimeSeconds(time->value.utctime), platform::kDateTimeFormat, out);
      }
      break;
    }
    case 5: out = seals::SignatureValueBase64(signer); break;
    case 6:
    case 7: {
      std::optional<std::string> attributes = seals::AttributesDer(signer);
      std::optional<msg::DigestAlgorithm> digest = seals::DeclaredDigest(signer);
      if (!attributes || !seals::MessageDigestAttribute(signer)) break;
      if (item == 7) {
        out = base64::Encode(*attributes);
      } else if (digest) {
        msg::Result<msg::Bytes> value =
            msg::ComputeDigest(msg::DigestNid(*digest),
                               std::span(reinterpret_cast<const uint8_t*>(attributes->data()), attributes->size()));
        if (value.ok()) out = base64::Encode(value.value());
      }
      break;
    }
    default: break;
  }
  return err::kSuccess;
}

// Items of an SM2 seal signature; one that does not decode gives -1012.
[[nodiscard]] int32_t ParseSm2(std::string_view sealSignature, int item, std::string& out) {
  gm::Asn1Ptr<SES_Signature> signature = seals::DecodeSealSignature(sealSignature);
  if (!signature) return err::kSealSignatureData;
  const TBS_Sign& toSign = *signature->toSign;
  switch (item) {
    case 0: out = Base64Of(seals::StringBytes(toSign.seal->esealInfo->picture->data)); break;
    case 1: {
      const std::span<const uint8_t> text = seals::StringBytes(toSign.timeInfo);
      int error = 0;
      const int64_t seconds =
          seals::Asn1TimeToTime(reinterpret_cast<const char*>(text.data()), static_cast<int>(text.size()), &error, 0);
      if (error == 0) WriteLocalTime(seconds, "%d-%d-%d %02d:%02d:%02d", out);
      break;
    }
    case 2:
      for (uint8_t byte : seals::StringBytes(toSign.dataHash)) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        out += hex;
      }
      break;
    case 3: out = seals::SignerCertificateBase64(*signature); break;
    case 4: return CommonName(seals::SignerCertificateBase64(*signature), out);
    default: break;
  }
  return err::kSuccess;
}

}  // namespace

void SealParser(const char* sealSignature, int item, int type, std::string& out) {
  RunExport([&]() -> int32_t {
    std::string text = out;  // the caller's text stays as it was unless the item is delivered
    int32_t code = type == 1 ? ParseRsa(Arg(sealSignature), item, text) : ParseSm2(Arg(sealSignature), item, text);
    if (code == err::kSuccess) out = std::move(text);
    return code;
  });
}
