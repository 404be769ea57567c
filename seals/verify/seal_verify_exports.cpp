// SealVerifySealClient, SealDropSeal, SealVerifySealServer and SealVerifyParser.
#include <openssl/evp.h>

#include "platform/random.h"

#include "platform/base64.h"
#include "seals/verify/rsa_seal.h"
#include "seals/verify/sm2_seal.h"
#include "signing/certs/cert_input.h"
#include "signing/frame/errors.h"
#include "signing/frame/hex.h"
#include "signing/frame/run_export.h"
#include "signing/frame/state.h"
#include "signing/rsa/raw_signature.h"
#include "signing/sablin.h"
#include "signing/sm2ops/raw_signature.h"

using namespace sablin;

namespace {

namespace msg = platform::msgcrypto;

// An RSA seal signature against the hash: without attributes the signature is over the hash
// itself; with them, their messageDigest must be the hash and the signature is over their digest.
[[nodiscard]] int32_t VerifyRsaSealSignature(std::string_view hashBase64, std::string_view sealSignatureBase64) {
  seals::RsaSealMessage message;
  if (int32_t code = seals::ReadRsaSealSignature(sealSignatureBase64, message)) return code;
  std::optional<msg::DigestAlgorithm> digest = seals::DeclaredDigest(message.signer);
  if (!digest) return err::kAlgorithm;
  const std::string certificate = sablin::certs::CertificateBase64(message.certificate);
  const std::string signature = seals::SignatureValueBase64(message.signer);

  std::optional<std::string> attributes = seals::AttributesDer(message.signer);
  if (!attributes) return rsa::VerifyHashWith(*digest, signature, hashBase64, certificate);
  const ASN1_OCTET_STRING* messageDigest = seals::MessageDigestAttribute(message.signer);
  if (!messageDigest) return err::kSealSignatureData;
  std::vector<uint8_t> hash;
  const std::span<const uint8_t> carried(ASN1_STRING_get0_data(messageDigest),
                                         static_cast<size_t>(ASN1_STRING_length(messageDigest)));
  if (!base64::Decode(hashBase64, hash) || !std::ranges::equal(hash, carried)) return err::kSealTampered;
  msg::Result<msg::Bytes> attributesDigest = msg::ComputeDigest(
      msg::DigestNid(*digest), std::span(reinterpret_cast<const uint8_t*>(attributes->data()), attributes->size()));
  if (!attributesDigest.ok()) return err::kMemory;
  return rsa::VerifyHashWith(*digest, signature, base64::Encode(attributesDigest.value()), certificate);
}

// 32 random bytes as hexadecimal: what the user signs to show that he holds the key.
[[nodiscard]] int32_t Challenge(std::string& hex) {
  uint8_t bytes[32];
  if (!platform::RandomBytes(bytes, sizeof bytes)) return err::kRandom;
  hex = BytesToHex(bytes, sizeof bytes);
  return err::kSuccess;
}

// Whether the current user holds the key of the signer's certificate (Base64): his own signing
// certificate of the algorithm signs a random challenge, which must verify under the signer's.
[[nodiscard]] int32_t ProveHolder(std::string_view signerCertificate, bool rsa) {
  SetCertChooseType(1);
  CertInfoRecord user{};
  if (int32_t code = CodeOf(SetCertEx("SC", "", "", "", "", "", rsa ? "RSA" : "SM2", &user))) return code;
  std::string challenge, signature;
  if (int32_t code = Challenge(challenge)) return code;
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(challenge.data()), challenge.size());
  int32_t verified;
  // A challenge that cannot be signed leaves the signature empty: it then fails to verify, and the
  // user is told that he may not remove the seal.
  if (rsa) {
    (void)rsa::SignDataWith(rsa::SignDigest(), "", data, &user, signature);
    verified = rsa::VerifyDataWith(rsa::SignDigest(), signature, data, signerCertificate);
  } else {
    if (int32_t code = CodeOf(SM2SignInit("", &user))) return code;
    (void)sm2ops::SignMessage(data, signature);
    SM2SignFinal();
    verified = sm2ops::SM2VerifyWithCert(signature, data, signerCertificate);
  }
  return verified == err::kSuccess ? err::kSuccess : err::kSealNotOwner;
}

}  // namespace

int SealVerifySealClient(const char* hash, const void* /*unused*/, int type, const char* sealSignature) {
  return RunExport([&] {
    return type == 2 ? seals::VerifySm2SealSignature(Arg(hash), Arg(sealSignature))
                     : VerifyRsaSealSignature(Arg(hash), Arg(sealSignature));
  });
}

int SealDropSeal(const char* sealSignature, int type) {
  return RunExport([&]() -> int32_t {
    if (type == 1) {
      int32_t code = err::kSuccess;
      const std::string signer = seals::GetRsaSealSignerCert(Arg(sealSignature), code);
      if (signer.empty()) return code != err::kSuccess ? code : err::kSealSignerCert;
      return ProveHolder(signer, true);
    }
    gm::Asn1Ptr<SES_Signature> signature = seals::DecodeSealSignature(Arg(sealSignature));
    if (!signature) return err::kSealSignatureData;
    return ProveHolder(seals::SignerCertificateBase64(*signature), false);
  });
}

// One empty export under two names: the server side verifies nothing here.
void SealVerifySealServer() {
  RunExport([] { return err::kSuccess; });
}

void SealVerifyParser() { SealVerifySealServer(); }
