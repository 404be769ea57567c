/*
 * Builds and verifies PKCS #7 signed data with RSA signers. Signing digests the content and has
 * the RsaSigner sign the digest. It then wraps the signature in a SignerInfo without attributes
 * and stores it with the signer's certificate, and with the content when attached. Verification
 * takes the first SignerInfo and finds its certificate among the message's own. It hashes the
 * content by that signer's algorithm through a callback, applies any authenticated attributes and
 * checks the RSA signature. The attached, in-place and detached entry points differ only in where
 * the content comes from and what keeps it alive.
 */
#include "platform/msgcrypto/signed_data.h"

#include <cstring>

#include <openssl/objects.h>

#include "platform/msgcrypto/der.h"

namespace platform::msgcrypto {
namespace {

// This views the string's own bytes, so it is valid only while the string lives.
ByteView View(const ASN1_STRING* s) { return {ASN1_STRING_get0_data(s), static_cast<size_t>(ASN1_STRING_length(s))}; }

// The bytes a signed content carries: the data octets, or an octet string under a type of
// another standard. Null when there are none, nested PKCS #7 content included.
const ASN1_OCTET_STRING* CarriedContent(const PKCS7* contents) {
  if (!contents || !contents->d.ptr) return nullptr;
  switch (OBJ_obj2nid(contents->type)) {
    case NID_pkcs7_data: return contents->d.data;
    case NID_pkcs7_signed:
    case NID_pkcs7_enveloped:
    case NID_pkcs7_signedAndEnveloped:
    case NID_pkcs7_digest:
    case NID_pkcs7_encrypted: return nullptr;
    default: break;
  }
  // OpenSSL holds any other content type as an ASN1_TYPE; only an OCTET STRING value counts as
  // carried content.
  const ASN1_TYPE* other = contents->d.other;
  return other->type == V_ASN1_OCTET_STRING ? other->value.octet_string : nullptr;
}

bool Equal(ByteView a, ByteView b) { return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0; }

// With authenticated attributes the signature covers their DER SET, and they must name the
// content's type and digest.
Result<Bytes> SignedDigest(PKCS7_SIGNER_INFO* si, int digestNid, const ASN1_OBJECT* contentType,
                           const Bytes& contentDigest) {
  STACK_OF(X509_ATTRIBUTE)* attributes = si->auth_attr;
  // Without attributes, the signature covers the content digest itself.
  if (!attributes || sk_X509_ATTRIBUTE_num(attributes) == 0) return contentDigest;
  ASN1_OCTET_STRING* messageDigest = PKCS7_digest_from_attributes(attributes);
  ASN1_TYPE* type = PKCS7_get_signed_attribute(si, NID_pkcs9_contentType);
  // A messageDigest that differs from the recomputed digest, or a contentType other than the
  // message's, is reported as a bad signature without any RSA check.
  if (!messageDigest || !Equal(View(messageDigest), contentDigest) || !type || type->type != V_ASN1_OBJECT ||
      OBJ_cmp(type->value.object, contentType) != 0) {
    return Failure::BadSignature;
  }
  // The attributes are digested as a DER SET, not with the implicit [0] tag they carry inside the
  // message.
  Bytes der = EncodeItemDer(attributes, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  if (der.empty()) return Failure::Failed;
  return ComputeDigest(digestNid, der);
}

}  // namespace

SignerInfoPtr SignerInfoOf(X509* signer, const ASN1_OBJECT* digestAlgorithm, const ASN1_OBJECT* signatureAlgorithm,
                           ByteView signature) {
  SignerInfoPtr si(PKCS7_SIGNER_INFO_new());
  // The version is 1, both algorithm identifiers get NULL parameters and take copies of the OIDs.
  // No authenticated attributes are added, so the signature must be over the content digest.
  if (!si || !SetIssuerAndSerial(si->issuer_and_serial, signer) || !ASN1_INTEGER_set(si->version, 1) ||
      !X509_ALGOR_set0(si->digest_alg, OBJ_dup(digestAlgorithm), V_ASN1_NULL, nullptr) ||
      !X509_ALGOR_set0(si->digest_enc_alg, OBJ_dup(signatureAlgorithm), V_ASN1_NULL, nullptr) ||
      !ASN1_OCTET_STRING_set(si->enc_digest, signature.data(), static_cast<int>(signature.size()))) {
    return nullptr;
  }
  return si;
}

Result<Bytes> SignedDataOf(X509* signer, SignerInfoPtr signerInfo, ByteView content, bool detached) {
  return NoMemoryOnBadAlloc([&]() -> Result<Bytes> {
    // OpenSSL octet strings take an int length, so longer content is refused as NoMemory.
    if (content.size() > static_cast<size_t>(INT32_MAX)) return Failure::NoMemory;
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7) return Failure::NoMemory;
    if (!signerInfo || !PKCS7_set_type(p7.get(), NID_pkcs7_signed) || !PKCS7_content_new(p7.get(), NID_pkcs7_data) ||
        !PKCS7_add_certificate(p7.get(), signer) || !PKCS7_add_signer(p7.get(), signerInfo.get())) {
      return Failure::Failed;
    }
    signerInfo.release();  // now owned by p7
    if (detached) {
      // A detached message leaves the data content without octets; only the signature and
      // certificate travel.
      PKCS7_set_detached(p7.get(), 1);
    } else if (!ASN1_OCTET_STRING_set(p7->d.sign->contents->d.data, content.data(), static_cast<int>(content.size()))) {
      return Failure::NoMemory;
    }
    return EncodePkcs7(p7.get());
  });
}

Result<Bytes> RsaSignedDataOf(X509* signer, int digestNid, ByteView signature, ByteView content, bool detached) {
  return SignedDataOf(signer, SignerInfoOf(signer, OBJ_nid2obj(digestNid), OBJ_nid2obj(NID_rsaEncryption), signature),
                      content, detached);
}

namespace {

// The message over content with `digest`; it carries `content` unless that is null.
Result<Bytes> BuildMessage(X509* signer, const RsaSigner& key, int nid, const Bytes& digest, const ByteView* content) {
  // Signing through the signer may allocate, and a bad_alloc there becomes NoMemory.
  Result<Bytes> signature = NoMemoryOnBadAlloc([&] { return key.Sign(nid, digest); });
  if (!signature.ok()) return signature.failure();
  // A null content selects a detached message.
  return RsaSignedDataOf(signer, nid, signature.value(), content ? *content : ByteView(), content == nullptr);
}

}  // namespace

Result<Bytes> SignMessage(X509* signer, const RsaSigner& key, DigestAlgorithm algorithm, ByteView content,
                          bool detached) {
  int nid = DigestNid(algorithm);
  Result<Bytes> digest = NoMemoryOnBadAlloc([&] { return ComputeDigest(nid, content); });
  if (!digest.ok()) return digest.failure();
  return BuildMessage(signer, key, nid, digest.value(), detached ? nullptr : &content);
}

Result<Bytes> SignDetachedMessage(X509* signer, const RsaSigner& key, DigestAlgorithm algorithm,
                                  const ContentFeed& content) {
  int nid = DigestNid(algorithm);
  Result<Bytes> digest = NoMemoryOnBadAlloc([&] { return ComputeDigest(nid, content); });
  if (!digest.ok()) return digest.failure();
  return BuildMessage(signer, key, nid, digest.value(), nullptr);
}

Result<X509Ptr> VerifyFirstSigner(STACK_OF(PKCS7_SIGNER_INFO) * signers, STACK_OF(X509) * certs,
                                  const ASN1_OBJECT* contentType, const ContentFeed& content) {
  // The feed is hashed only once the signer's digest algorithm is known from its SignerInfo.
  return VerifyFirstSigner(signers, certs, contentType, [&](int nid) { return ComputeDigest(nid, content); });
}

Result<X509Ptr> VerifyFirstSigner(STACK_OF(PKCS7_SIGNER_INFO) * signers, STACK_OF(X509) * certs,
                                  const ASN1_OBJECT* contentType, const ContentDigest& contentDigest) {
  return NoMemoryOnBadAlloc([&]() -> Result<X509Ptr> {
    // Only the first SignerInfo is judged. An empty or null stack gives null here, which is
    // Malformed.
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    if (!si || !si->issuer_and_serial || !contentType) return Failure::Malformed;
    // The certificate must be one the message itself carries; no outside store is searched.
    X509* cert = X509_find_by_issuer_and_serial(certs, si->issuer_and_serial->issuer, si->issuer_and_serial->serial);
    if (!cert) return Failure::Malformed;
    int nid = OBJ_obj2nid(si->digest_alg->algorithm);
    Result<Bytes> digest = contentDigest(nid);
    if (!digest.ok()) return digest.failure();
    Result<Bytes> signedDigest = SignedDigest(si, nid, contentType, digest.value());
    if (!signedDigest.ok()) return signedDigest.failure();
    EVP_PKEY* key = X509_get0_pubkey(cert);
    Failure failure = RsaVerifyDigest(key, nid, signedDigest.value(), View(si->enc_digest));
    // A certificate key that is not RSA counts against the message, as a bad signature.
    if (failure == Failure::BadKey) failure = Failure::BadSignature;
    if (failure != Failure::None) return failure;
    // The certificate belongs to the message's stack, so a reference is taken before it is handed
    // out.
    if (!X509_up_ref(cert)) return Failure::Failed;
    return X509Ptr(cert);
  });
}

namespace {

// The signed-data body of a message, or null when it is something else.
PKCS7_SIGNED* SignedBody(const Pkcs7Ptr& p7) {
  // Callers may read contents without a check, because a missing body or content info also gives
  // null.
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents) return nullptr;
  return p7->d.sign;
}

}  // namespace

namespace {

// The content that an attached message carries, verified; it stays inside `body`.
Result<X509Ptr> VerifyCarried(PKCS7_SIGNED* body, ByteView& content) {
  return NoMemoryOnBadAlloc([&]() -> Result<X509Ptr> {
    if (!body || !body->contents || sk_PKCS7_SIGNER_INFO_num(body->signer_info) < 1) return Failure::Malformed;
    const ASN1_OCTET_STRING* carried = CarriedContent(body->contents);
    if (!carried) return Failure::NoContent;
    // The view points into `body`, so it is valid only while the message that owns body lives.
    content = View(carried);
    return VerifyFirstSigner(body->signer_info, body->cert, body->contents->type, WholeContent(content));
  });
}

}  // namespace

Result<VerifiedMessage> VerifyAttached(PKCS7_SIGNED* body) {
  ByteView content;
  Result<X509Ptr> signer = VerifyCarried(body, content);
  if (!signer.ok()) return signer.failure();
  return NoMemoryOnBadAlloc([&]() -> Result<VerifiedMessage> {
    // The content is copied because the view points into the message, which the caller may free
    // once this returns.
    return VerifiedMessage{Bytes(content.begin(), content.end()), std::move(signer.value())};
  });
}

Result<VerifiedMessage> VerifyMessage(ByteView der) {
  Pkcs7Ptr p7 = ParsePkcs7(der);
  PKCS7_SIGNED* body = SignedBody(p7);
  if (!body) return Failure::Malformed;
  return VerifyAttached(body);
}

Result<VerifiedInPlace> VerifyMessageInPlace(Pkcs7Ptr message) {
  PKCS7_SIGNED* body = SignedBody(message);
  if (!body) return Failure::Malformed;
  ByteView content;
  Result<X509Ptr> signer = VerifyCarried(body, content);
  if (!signer.ok()) return signer.failure();
  // The message travels with the view, so the content stays valid as long as the result.
  return VerifiedInPlace{std::move(message), content, std::move(signer.value())};
}

Result<VerifiedInPlace> VerifyMessageInPlace(ByteView der) {
  return NoMemoryOnBadAlloc([&]() -> Result<VerifiedInPlace> {
    Bytes detached;
    ByteView content;
    Pkcs7Ptr p7;
    PKCS7_SIGNED* body = nullptr;
    // On the fast path only `detached` is parsed, and the content view that der::SignedDataApart
    // returns is verified as it stands.
    if (der::SignedDataApart(der, detached, content)) body = SignedBody(p7 = ParsePkcs7(detached));
    // Any other form (BER, a content of another type) is parsed whole.
    if (!body || OBJ_obj2nid(body->contents->type) != NID_pkcs7_data) return VerifyMessageInPlace(ParsePkcs7(der));
    Result<X509Ptr> signer =
        VerifyFirstSigner(body->signer_info, body->cert, body->contents->type, WholeContent(content));
    if (!signer.ok()) return signer.failure();
    return VerifiedInPlace{nullptr, content, std::move(signer.value())};
  });
}

Result<X509Ptr> VerifyDetachedMessage(ByteView der, ByteView content) {
  return VerifyDetachedMessage(der, WholeContent(content));
}

Result<X509Ptr> VerifyDetachedMessage(ByteView der, const ContentFeed& content) {
  return NoMemoryOnBadAlloc([&]() -> Result<X509Ptr> {
    Pkcs7Ptr p7 = ParsePkcs7(der);
    PKCS7_SIGNED* body = SignedBody(p7);
    if (!body) return Failure::Malformed;
    // SignedBody has already checked body->contents, so it is not null here.
    return VerifyFirstSigner(body->signer_info, body->cert, body->contents->type, content);
  });
}

}  // namespace platform::msgcrypto
