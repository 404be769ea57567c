#pragma once
// The content key of an SM2 envelope and its wrapping: a fresh 16-byte SM4 key, SM2-encrypted
// to the recipient's public key as a DER SM2Cipher inside the RecipientInfo, and the same
// ciphertext as the device library takes it (wrappedKeyBlob).
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include "signing/gm/asn1/sm2_der.h"
#include "signing/sm2ops/message_parts.h"
#include "signing/sm2ops/sm2_keys.h"

namespace sablin::sm2ops {

// 16 bytes, wiped when they go.
struct ContentKey {
  std::array<uint8_t, 16> bytes{};
  ContentKey() = default;
  ContentKey(const ContentKey&) = delete;
  ContentKey& operator=(const ContentKey&) = delete;
  ~ContentKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// A fresh key from the random generator: 0 or -10101042 (no random bytes; no key is made up).
[[nodiscard]] int32_t NewContentKey(ContentKey& key);

// The DER SM2Cipher of the key for `recipient`: 0 or -10101042 (no random number for SM2).
[[nodiscard]] int32_t WrapContentKey(const ContentKey& key, const Sm2PublicKey& recipient,
                                     std::vector<uint8_t>& sm2Cipher);

// BuildSm2RecipientInfo: the DER RecipientInfo of version 0 with the recipient certificate's issuer
// name (its DER as it stands) and serial number, SM2 encryption (1.2.156.10197.1.301.3) with NULL
// parameters and the wrapped key. Empty when it cannot be made.
std::vector<uint8_t> BuildSm2RecipientInfo(X509* recipient, ByteView sm2Cipher);

// What every message of one envelope carries: a fresh content key, wrapped for the recipient
// certificate given as Base64, in its RecipientInfo. 0, -10101042 (no random bytes), -10101009 (no
// certificate, or its key is no uncompressed SM2 point of the curve) or -10101021.
[[nodiscard]] int32_t WrapForRecipient(std::string_view recipientCertificateBase64, ContentKey& key,
                                       std::vector<uint8_t>& recipientInfo);

// wrappedKeyBlob: GM/T 0016's ECCCIPHERBLOB with 64-byte coordinates, 256 bytes, zero where
// nothing is written: X right-aligned in 0..63, Y in 64..127, HASH at 128, the CipherText length
// as a little-endian 32-bit number at 160, the CipherText from 164 (at most 92 bytes).
inline constexpr size_t kWrappedKeyBlobSize = 256;
inline constexpr size_t kMaxWrappedCipherText = 92;
using WrappedKeyBlob = std::array<uint8_t, kWrappedKeyBlobSize>;
// Nothing when the CipherText is longer than 92 bytes.
std::optional<WrappedKeyBlob> MakeWrappedKeyBlob(const gm::Sm2CipherValue& cipher);

}  // namespace sablin::sm2ops
