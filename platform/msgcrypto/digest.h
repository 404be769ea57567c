#pragma once
// Message digests by OpenSSL NID: MD2 of our own, everything else from OpenSSL (MD5, SHA-1, the
// SHA-2 family, ...), and the PKCS #1 DigestInfo that an RSA signature carries.
#include <functional>
#include <memory>

#include "platform/msgcrypto/result.h"

namespace platform::msgcrypto {

// The digests a CryptoAPI signer chooses from.
enum class DigestAlgorithm { Md2, Md5, Sha1 };

int DigestNid(DigestAlgorithm algorithm);
size_t DigestSize(DigestAlgorithm algorithm);

// Content handed over piece by piece, for content too large to hold at once (a file): calls
// `piece` with each piece in order, and tells whether all of it could be read.
using ContentFeed = std::function<bool(const std::function<void(ByteView)>& piece)>;
// Content in memory, as one piece.
ContentFeed WholeContent(ByteView content);

// A digest computed piece by piece.
class Digester {
 public:
  // Unsupported when there is no algorithm of that NID.
  static Result<std::unique_ptr<Digester>> Start(int nid);
  virtual ~Digester() = default;
  int nid() const { return nid_; }
  virtual void Update(ByteView piece) = 0;
  // The digest of everything fed; Failed when a piece could not be taken.
  virtual Result<Bytes> Final() = 0;

 protected:
  explicit Digester(int nid) : nid_(nid) {}

 private:
  int nid_;
};

// The digest of `data` with the algorithm named by `nid`; Unsupported when there is none.
Result<Bytes> ComputeDigest(int nid, ByteView data);
// The same over fed content; Unreadable when the feed fails.
Result<Bytes> ComputeDigest(int nid, const ContentFeed& content);

// DER DigestInfo { AlgorithmIdentifier { nid, NULL }, OCTET STRING digest } (RFC 8017).
Result<Bytes> EncodeDigestInfo(int nid, ByteView digest);

}  // namespace platform::msgcrypto
