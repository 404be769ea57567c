#pragma once
// Bare SM2 signatures: DER SM2Signature values, made on the USB key of the open signing connection
// (SM2SignInit) and verified in software against a certificate given as Base64.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "signing/sm2ops/sm2_keys.h"

namespace sablin::sm2ops {

// The key of the open signing connection.
class KeySigner {
 public:
  // Reads the key's public key: 0 or
  //   -10101046 no connection is open
  //   -10101026 its device library lacks SKF_ExportPublicKey or SKF_ECCSignData
  //   -10101015 the public key cannot be exported
  [[nodiscard]] int32_t Open();
  const Sm2PublicKey& key() const { return key_; }
  // The DER SM2Signature of e: 0 or -10101019 (the key does not sign, or is gone).
  [[nodiscard]] int32_t Sign(const gm::Sm2Value& e, std::vector<uint8_t>& der) const;

 private:
  Sm2PublicKey key_;
};

// Signs a message, or the whole of a file read piece by piece, on the open connection: `base64` =
// Base64 of the DER SM2Signature. 0, a code of KeySigner, or -10101025 (the file cannot be opened
// or read; looked at after the key).
[[nodiscard]] int32_t SignMessage(std::span<const uint8_t> message, std::string& base64);
[[nodiscard]] int32_t SignFile(std::string_view path, std::string& base64);

// SM2VerifyWithCert: the certificate is read first (-10101009), then the signature (-10101028:
// not Base64 of a DER SM2Signature); a key that is no SM2 point, R or S longer than 32 bytes or
// negative, or a signature that does not hold: -10101020.
[[nodiscard]] int32_t SM2VerifyWithCert(std::string_view signatureBase64, std::span<const uint8_t> message,
                                        std::string_view certificateBase64);

// The signature over e, made by `key` (nothing: the certificate holds no SM2 key): the signature
// is read first (-10101028), then -10101020 when the key is missing or the signature does not hold.
[[nodiscard]] int32_t VerifyDigest(std::string_view signatureBase64, const std::optional<Sm2PublicKey>& key,
                                   const gm::Sm2Value& e);

// The same over the rest of an open file, read piece by piece, in the order of the file export:
// the signature first, then the certificate; -10101025 when the file cannot be read.
[[nodiscard]] int32_t VerifyFileSignature(std::string_view signatureBase64, platform::File& data,
                                          std::string_view certificateBase64);

}  // namespace sablin::sm2ops
