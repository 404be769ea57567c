/*
 * Turns certificate keys into SM2 points and computes the SM2 signing digest e. DecodeCertificate
 * keeps the most recently decoded certificate behind a mutex and reuses it when the same DER comes
 * again. MessageDigest seeds SM3 with ZA for the key, then takes the message in any number of
 * pieces before Final.
 */
#include "signing/sm2ops/sm2_keys.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "signing/frame/errors.h"

namespace sablin::sm2ops {

std::optional<Sm2PublicKey> CertificateKey(const X509* cert) {
  const ASN1_BIT_STRING* bits = cert ? X509_get0_pubkey_bitstr(cert) : nullptr;
  // 65 bytes are the 0x04 prefix of an uncompressed point followed by 32 bytes of x and 32 bytes
  // of y.
  if (!bits || ASN1_STRING_length(bits) != 65) return std::nullopt;
  const unsigned char* point = ASN1_STRING_get0_data(bits);
  if (point[0] != 0x04) return std::nullopt;
  Sm2PublicKey key;
  std::copy_n(point + 1, 32, key.x.begin());
  std::copy_n(point + 33, 32, key.y.begin());
  gm::Sm2Curve curve;
  if (!curve.InitDefault()) return std::nullopt;
  if (!curve.HasPoint(key.x, key.y)) return std::nullopt;
  return key;
}

std::shared_ptr<const DecodedCertificate> DecodeCertificate(std::span<const uint8_t> der) {
  static std::mutex mutex;
  static std::shared_ptr<const DecodedCertificate> kept;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Decoding happens outside the lock, so two threads may decode the same DER at once; whichever
    // stores last becomes the kept one.
    if (kept && std::ranges::equal(kept->der, der)) return kept;
  }
  auto decoded = std::make_shared<DecodedCertificate>();
  decoded->cert = platform::DecodeWhole<X509, d2i_X509, X509_free>(der);
  // A failed decode returns null and leaves the kept certificate in place.
  if (!decoded->cert) return nullptr;
  decoded->key = CertificateKey(decoded->cert.get());
  decoded->der.assign(der.begin(), der.end());
  std::lock_guard<std::mutex> lock(mutex);
  kept = decoded;
  return decoded;
}

MessageDigest::MessageDigest(const Sm2PublicKey& key) {
  gm::Sm2Curve curve;
  gm::Sm2SignRecord record;
  record.x = key.x;
  record.y = key.y;
  // With no message SignDigest gives ZA; the message follows it into the hash.
  if (curve.InitDefault() && curve.SignDigest(record)) hash_.Update(record.za);
}

gm::Sm2Value MessageDigest::Of(const Sm2PublicKey& key, std::span<const uint8_t> message) {
  MessageDigest digest(key);
  digest.Update(message);
  return digest.Final();
}

int32_t DigestFile(platform::File& file, const Sm2PublicKey& key, gm::Sm2Value& e) {
  MessageDigest digest(key);
  bool read = file.ReadPieces([&](std::span<const uint8_t> piece) {
    digest.Update(piece);
    return true;
  });
  // On a failed read `e` keeps its previous value.
  if (!read) return err::kOpenFile;
  e = digest.Final();
  return err::kSuccess;
}

}  // namespace sablin::sm2ops
