#pragma once
// PKCS #7 signed data as CryptoAPI's simple message functions make and read it: one RSA signer,
// its certificate in the message, no authenticated attributes, content inside or outside.
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "platform/msgcrypto/digest.h"
#include "platform/msgcrypto/openssl.h"
#include "platform/msgcrypto/result.h"
#include "platform/msgcrypto/rsa_signature.h"

namespace platform::msgcrypto {

using SignerInfoPtr = OpensslPtr<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;

// A signer info without attributes: version 1, the signer's issuer name (its DER as it stands)
// and serial number, both algorithms with NULL parameters, and the signature value as given.
// Null when it cannot be made.
SignerInfoPtr SignerInfoOf(X509* signer, const ASN1_OBJECT* digestAlgorithm, const ASN1_OBJECT* signatureAlgorithm,
                           ByteView signature);

// The DER ContentInfo of signed data whose one signer info was made elsewhere: the signer's
// certificate in it, `content` carried inside unless `detached`.
Result<Bytes> SignedDataOf(X509* signer, SignerInfoPtr signerInfo, ByteView content, bool detached);

// The same with one RSA signer info made here from the signature value over a `digestNid` digest.
Result<Bytes> RsaSignedDataOf(X509* signer, int digestNid, ByteView signature, ByteView content, bool detached);

// The DER ContentInfo of signed data over `content` (carried inside unless `detached`), signed by
// `key` for `signer`, whose certificate the message carries.
Result<Bytes> SignMessage(X509* signer, const RsaSigner& key, DigestAlgorithm algorithm, ByteView content,
                          bool detached);
// The detached message over content fed piece by piece (Unreadable when the feed fails). With
// der::SignedDataAround it gives the attached message too, the content written in its place.
Result<Bytes> SignDetachedMessage(X509* signer, const RsaSigner& key, DigestAlgorithm algorithm,
                                  const ContentFeed& content);

struct VerifiedMessage {
  Bytes content;
  X509Ptr signer;
};

// Verifies the first signer of a signed-data message over the content it carries (NoContent when
// it carries none), with or without authenticated attributes. The signer's certificate comes from
// the message; no chain, validity or revocation is judged.
Result<VerifiedMessage> VerifyMessage(ByteView der);

// The same without a copy of the content: it is read where it lies in the parsed message, which
// the result holds.
struct VerifiedInPlace {
  Pkcs7Ptr message;
  ByteView content;
  X509Ptr signer;
};
Result<VerifiedInPlace> VerifyMessageInPlace(Pkcs7Ptr message);
// The same over a DER message the caller keeps: one whose data is a single OCTET STRING is verified
// where it lies in `der`, without parsing the data (`message` stays null); any other is parsed.
Result<VerifiedInPlace> VerifyMessageInPlace(ByteView der);

// The same over content kept outside the message, in memory or fed piece by piece (Unreadable
// when the feed fails).
Result<X509Ptr> VerifyDetachedMessage(ByteView der, ByteView content);
Result<X509Ptr> VerifyDetachedMessage(ByteView der, const ContentFeed& content);

// VerifyMessage on a parsed signed-data body.
Result<VerifiedMessage> VerifyAttached(PKCS7_SIGNED* body);

// The first signer of `signers` verified over `content`, labelled `contentType`; its certificate
// is the one of `certs` with the signer's issuer and serial number. Shared by the readers of
// signed and of signed-and-enveloped data.
Result<X509Ptr> VerifyFirstSigner(STACK_OF(PKCS7_SIGNER_INFO) * signers, STACK_OF(X509) * certs,
                                  const ASN1_OBJECT* contentType, const ContentFeed& content);
// The same over content hashed already: the content's digest with the algorithm of that NID.
using ContentDigest = std::function<Result<Bytes>(int nid)>;
Result<X509Ptr> VerifyFirstSigner(STACK_OF(PKCS7_SIGNER_INFO) * signers, STACK_OF(X509) * certs,
                                  const ASN1_OBJECT* contentType, const ContentDigest& contentDigest);

}  // namespace platform::msgcrypto
