#pragma once
// SM2 public keys as the SM2 operations take them, and the digest e = SM3(ZA ‖ M) that every SM2
// signature of the library signs, ZA with the default user ID "1234567812345678".
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <openssl/x509.h>

#include "platform/files.h"
#include "platform/openssl_ptr.h"
#include "signing/gm/sm2/sm2.h"
#include "signing/gm/sm3/sm3.h"

namespace sablin::sm2ops {

struct Sm2PublicKey {
  gm::Sm2Value x{}, y{};
};

// A certificate's subject public key as an SM2 key: exactly 65 bytes, 04 ‖ x ‖ y, a point of the
// curve. The algorithm identifier is not looked at: SM2 certificates name their keys in more than
// one way.
std::optional<Sm2PublicKey> CertificateKey(const X509* cert);

// A certificate decoded from its DER, with its SM2 key (nothing when its key is no SM2 key).
struct DecodedCertificate {
  std::vector<uint8_t> der;
  platform::X509Ptr cert;
  std::optional<Sm2PublicKey> key;
};

// The certificate of `der`; null when the bytes are no certificate. The last one decoded is kept
// by its DER, so that a run of verifications by one signer decodes its certificate once. Safe
// from any thread: each caller holds what it was given.
std::shared_ptr<const DecodedCertificate> DecodeCertificate(std::span<const uint8_t> der);

// e over a message given piece by piece.
class MessageDigest {
 public:
  explicit MessageDigest(const Sm2PublicKey& key);
  void Update(std::span<const uint8_t> bytes) { hash_.Update(bytes); }
  gm::Sm2Value Final() { return hash_.Final(); }

  static gm::Sm2Value Of(const Sm2PublicKey& key, std::span<const uint8_t> message);

 private:
  gm::Sm3Hash hash_;
};

// e over the rest of an open file, read in pieces: 0 or -10101025 (a read fails).
[[nodiscard]] int32_t DigestFile(platform::File& file, const Sm2PublicKey& key, gm::Sm2Value& e);

}  // namespace sablin::sm2ops
