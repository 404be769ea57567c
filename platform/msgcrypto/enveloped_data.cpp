#include "platform/msgcrypto/enveloped_data.h"

#include <climits>

#include <openssl/objects.h>

namespace platform::msgcrypto {
namespace {

using CipherPtr = std::unique_ptr<EVP_CIPHER, OpensslDeleter<EVP_CIPHER, EVP_CIPHER_free>>;
using SignedBodyPtr = std::unique_ptr<PKCS7_SIGNED, OpensslDeleter<PKCS7_SIGNED, PKCS7_SIGNED_free>>;

struct CertStackDeleter {
  void operator()(STACK_OF(X509)* s) const { sk_X509_free(s); }  // the certificates are borrowed
};

constexpr size_t kReadChunk = 1 << 16;

// The recipients and the encrypted content of enveloped or signed-and-enveloped data.
struct EnvelopeParts {
  STACK_OF(PKCS7_RECIP_INFO)* recipients = nullptr;
  PKCS7_ENC_CONTENT* content = nullptr;
};

EnvelopeParts PartsOf(PKCS7* p7) {
  if (PKCS7_type_is_enveloped(p7) && p7->d.enveloped) {
    return {p7->d.enveloped->recipientinfo, p7->d.enveloped->enc_data};
  }
  if (PKCS7_type_is_signedAndEnveloped(p7) && p7->d.signed_and_enveloped) {
    return {p7->d.signed_and_enveloped->recipientinfo, p7->d.signed_and_enveloped->enc_data};
  }
  return {};
}

// The content of a parsed envelope, decrypted with the key of the first recipient that `lookup` knows.
Result<Bytes> Open(PKCS7* p7, const RecipientLookup& lookup) {
  EnvelopeParts parts = PartsOf(p7);
  if (!parts.recipients || !parts.content || !parts.content->enc_data) return Failure::Malformed;
  std::optional<RecipientKey> recipient;
  for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(parts.recipients) && !recipient; ++i) {
    const PKCS7_ISSUER_AND_SERIAL* id = sk_PKCS7_RECIP_INFO_value(parts.recipients, i)->issuer_and_serial;
    if (id) recipient = lookup(id->issuer, id->serial);
  }
  if (!recipient || !recipient->key || !recipient->certificate) return Failure::NoRecipientKey;
  LoadProviders();
  BioPtr bio(PKCS7_dataDecode(p7, recipient->key.get(), nullptr, recipient->certificate.get()));
  if (!bio) return Failure::Failed;
  Bytes content;
  content.reserve(static_cast<size_t>(ASN1_STRING_length(parts.content->enc_data)));
  for (;;) {
    size_t done = content.size();
    content.resize(done + kReadChunk);
    int n = BIO_read(bio.get(), content.data() + done, static_cast<int>(kReadChunk));
    content.resize(done + static_cast<size_t>(n > 0 ? n : 0));
    if (n < 0) return Failure::Failed;
    if (n == 0) break;
  }
  // A wrong key or a damaged message shows as bad padding at the end.
  BIO* cipher = BIO_find_type(bio.get(), BIO_TYPE_CIPHER);
  if (!cipher || BIO_get_cipher_status(cipher) <= 0) return Failure::Failed;
  return content;
}

// A decrypted signed message: a signed-data ContentInfo, or a bare SignedData.
Result<VerifiedMessage> VerifyInner(ByteView inner) {
  if (Pkcs7Ptr p7 = ParsePkcs7(inner)) {
    if (!PKCS7_type_is_signed(p7.get())) return Failure::Malformed;
    return VerifyAttached(p7->d.sign);
  }
  const unsigned char* p = inner.data();
  if (inner.empty() || inner.size() > static_cast<size_t>(INT32_MAX)) return Failure::Malformed;
  SignedBodyPtr body(d2i_PKCS7_SIGNED(nullptr, &p, static_cast<long>(inner.size())));
  if (!body || p != inner.data() + inner.size()) return Failure::Malformed;
  return VerifyAttached(body.get());
}

}  // namespace

Result<Bytes> EncryptMessage(X509* recipient, ContentCipher cipher, ByteView content) {
  return NoMemoryOnBadAlloc([&]() -> Result<Bytes> {
    EVP_PKEY* key = recipient ? X509_get0_pubkey(recipient) : nullptr;
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return Failure::BadKey;
    if (content.size() > static_cast<size_t>(INT_MAX)) return Failure::NoMemory;
    LoadProviders();
    CipherPtr evpCipher(
        EVP_CIPHER_fetch(nullptr, cipher == ContentCipher::DesCbc ? "DES-CBC" : "DES-EDE3-CBC", nullptr));
    if (!evpCipher) return Failure::Unsupported;
    std::unique_ptr<STACK_OF(X509), CertStackDeleter> recipients(sk_X509_new_null());
    static const uint8_t kNothing = 0;
    BioPtr in(BIO_new_mem_buf(content.empty() ? &kNothing : content.data(), static_cast<int>(content.size())));
    if (!recipients || !in || !sk_X509_push(recipients.get(), recipient)) return Failure::NoMemory;
    Pkcs7Ptr p7(PKCS7_encrypt(recipients.get(), in.get(), evpCipher.get(), PKCS7_BINARY));
    if (!p7) return Failure::Failed;
    return EncodePkcs7(p7.get());
  });
}

Result<Bytes> DecryptMessage(ByteView der, const RecipientLookup& lookup) {
  return NoMemoryOnBadAlloc([&]() -> Result<Bytes> {
    Pkcs7Ptr p7 = ParsePkcs7(der);
    if (!p7 || !PKCS7_type_is_enveloped(p7.get())) return Failure::Malformed;
    return Open(p7.get(), lookup);
  });
}

Result<Bytes> SignAndEncryptMessage(X509* signer, EVP_PKEY* key, DigestAlgorithm algorithm,
                                    X509* recipient, ContentCipher cipher, ByteView content) {
  Result<Bytes> signedMessage = SignMessage(signer, key, algorithm, content, false);
  if (!signedMessage.ok()) return signedMessage.failure();
  return EncryptMessage(recipient, cipher, signedMessage.value());
}

Result<VerifiedMessage> DecryptAndVerifyMessage(ByteView der, const RecipientLookup& lookup) {
  return NoMemoryOnBadAlloc([&]() -> Result<VerifiedMessage> {
    Pkcs7Ptr p7 = ParsePkcs7(der);
    if (!p7) return Failure::Malformed;
    Result<Bytes> content = Open(p7.get(), lookup);
    if (!content.ok()) return content.failure();
    if (PKCS7_type_is_enveloped(p7.get())) return VerifyInner(content.value());
    PKCS7_SIGN_ENVELOPE* body = p7->d.signed_and_enveloped;
    Result<X509Ptr> signer =
        VerifyFirstSigner(body->signer_info, body->cert, body->enc_data->content_type, content.value());
    if (!signer.ok()) return signer.failure();
    return VerifiedMessage{std::move(content.value()), std::move(signer.value())};
  });
}

}  // namespace platform::msgcrypto
