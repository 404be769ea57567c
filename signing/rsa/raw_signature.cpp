/*
 * Makes and checks raw RSA signatures over a digest value: data is hashed, or a Base64 digest is
 * taken as it stands, and that value is signed or checked against a Base64 signature. A RawSigner
 * pairs the certificate found by serial filter with its private key; a RawVerifier holds a
 * Base64-decoded certificate and its public key, which must be RSA. The *With functions prepare
 * and then sign or verify in a single call, while the Prepare and Raw pairs let a caller prepare
 * once and then feed content such as a file read piece by piece. Every step returns an error code
 * that the next step checks before running.
 */
#include "signing/rsa/raw_signature.h"

#include "platform/base64.h"
#include "platform/msgcrypto/rsa_signature.h"
#include "signing/frame/errors.h"
#include "signing/rsa/signing_key.h"

namespace sablin::rsa {
namespace {

namespace msg = platform::msgcrypto;

// The digest is computed over the feed, so a file can be hashed without being held in memory.
[[nodiscard]] int32_t HashData(DigestAlgorithm digest, const msg::ContentFeed& data, Bytes& value) {
  msg::Result<Bytes> computed = msg::ComputeDigest(msg::DigestNid(digest), data);
  // Any digest failure maps through CodeFor, with kHashData as its default.
  if (!computed.ok()) return CodeFor(computed.failure(), err::kHashData);
  value = std::move(computed.value());
  return err::kSuccess;
}

[[nodiscard]] int32_t HashValue(DigestAlgorithm digest, std::string_view hashBase64, Bytes& value) {
  // A digest that is not Base64, or whose decoded length differs from the algorithm's size, is
  // refused: with a 32-byte size, a 20-byte value fails with kHashData.
  if (!base64::Decode(hashBase64, value) || value.size() != msg::DigestSize(digest)) return err::kHashData;
  return err::kSuccess;
}

[[nodiscard]] int32_t SignValue(const RawSigner& signer, DigestAlgorithm digest, ByteView value,
                                std::string& signatureBase64) {
  // The signer's key signs the digest value itself; the hash is not computed a second time.
  msg::Result<Bytes> signature = msg::SignHashValue(*signer.key, digest, value);
  if (!signature.ok()) return CodeFor(signature.failure(), err::kSign);
  signatureBase64 = base64::Encode(signature.value());
  return err::kSuccess;
}

[[nodiscard]] int32_t VerifyValue(const RawVerifier& verifier, DigestAlgorithm digest, ByteView value,
                                  std::string_view signatureBase64) {
  Bytes signature;
  // A signature that is not Base64 is reported as a failed verification.
  if (!base64::Decode(signatureBase64, signature)) return err::kVerify;
  Failure failure = msg::VerifyHashValue(verifier.key, digest, value, signature);
  // A key the check cannot use is reported as kNoPublicKeyCert; every other failure maps through
  // CodeFor with kVerify.
  return failure == Failure::BadKey ? err::kNoPublicKeyCert : CodeFor(failure, err::kVerify);
}

}  // namespace

int32_t PrepareRawSigner(std::string_view serialFilter, CertInfoRecord* record, RawSigner& signer) {
  Signer found;
  // Lookup failures are returned unchanged, so the caller can tell a missing certificate from a
  // missing key.
  int32_t code = LookupSignerCertificate(serialFilter, FilterKind::Serial, record, found);
  if (code != err::kSuccess) return code;
  signer.key = AcquirePrivateKey(found);
  // A certificate found without a usable private key gives kNoPrivateKey.
  return signer.key ? err::kSuccess : err::kNoPrivateKey;
}

int32_t SignRawData(const RawSigner& signer, DigestAlgorithm digest, const msg::ContentFeed& data,
                    std::string& signatureBase64) {
  Bytes value;
  int32_t code = HashData(digest, data, value);
  return code == err::kSuccess ? SignValue(signer, digest, value, signatureBase64) : code;
}

int32_t SignRawHash(const RawSigner& signer, DigestAlgorithm digest, std::string_view hashBase64,
                    std::string& signatureBase64) {
  Bytes value;
  int32_t code = HashValue(digest, hashBase64, value);
  return code == err::kSuccess ? SignValue(signer, digest, value, signatureBase64) : code;
}

int32_t PrepareRawVerifier(std::string_view certificateBase64, RawVerifier& verifier) {
  // The decoded certificate is kept inside the verifier because the key taken from it below is
  // only borrowed.
  int32_t code = DecodeCertificate(certificateBase64, verifier.cert);
  if (code != err::kSuccess) return code;
  // X509_get0_pubkey takes no reference of its own, so `verifier.key` is valid only while
  // `verifier.cert` lives.
  verifier.key = X509_get0_pubkey(verifier.cert.get());
  // Only an RSA public key is accepted; a missing key or one of any other type gives
  // kNoPublicKeyCert.
  return verifier.key && EVP_PKEY_get_base_id(verifier.key) == EVP_PKEY_RSA ? err::kSuccess : err::kNoPublicKeyCert;
}

int32_t VerifyRawData(const RawVerifier& verifier, DigestAlgorithm digest, std::string_view signatureBase64,
                      const msg::ContentFeed& data) {
  Bytes value;
  int32_t code = HashData(digest, data, value);
  // Data is hashed with the same algorithm the signature is checked under.
  return code == err::kSuccess ? VerifyValue(verifier, digest, value, signatureBase64) : code;
}

int32_t VerifyRawHash(const RawVerifier& verifier, DigestAlgorithm digest, std::string_view signatureBase64,
                      std::string_view hashBase64) {
  Bytes value;
  int32_t code = HashValue(digest, hashBase64, value);
  return code == err::kSuccess ? VerifyValue(verifier, digest, value, signatureBase64) : code;
}

int32_t SignHashWith(DigestAlgorithm digest, std::string_view serialFilter, std::string_view hashBase64,
                     CertInfoRecord* record, std::string& signatureBase64) {
  RawSigner signer;
  int32_t code = PrepareRawSigner(serialFilter, record, signer);
  // The signer is prepared for a single use and released on return.
  return code == err::kSuccess ? SignRawHash(signer, digest, hashBase64, signatureBase64) : code;
}

int32_t SignDataWith(DigestAlgorithm digest, std::string_view serialFilter, ByteView data, CertInfoRecord* record,
                     std::string& signatureBase64) {
  RawSigner signer;
  int32_t code = PrepareRawSigner(serialFilter, record, signer);
  // WholeContent feeds the whole in-memory buffer into the same hashing path that files use.
  return code == err::kSuccess ? SignRawData(signer, digest, msg::WholeContent(data), signatureBase64) : code;
}

int32_t VerifyHashWith(DigestAlgorithm digest, std::string_view signatureBase64, std::string_view hashBase64,
                       std::string_view certificateBase64) {
  RawVerifier verifier;
  int32_t code = PrepareRawVerifier(certificateBase64, verifier);
  // Certificate problems are returned before the signature or the hash is decoded.
  return code == err::kSuccess ? VerifyRawHash(verifier, digest, signatureBase64, hashBase64) : code;
}

int32_t VerifyDataWith(DigestAlgorithm digest, std::string_view signatureBase64, ByteView data,
                       std::string_view certificateBase64) {
  RawVerifier verifier;
  int32_t code = PrepareRawVerifier(certificateBase64, verifier);
  return code == err::kSuccess ? VerifyRawData(verifier, digest, signatureBase64, msg::WholeContent(data)) : code;
}

}  // namespace sablin::rsa
