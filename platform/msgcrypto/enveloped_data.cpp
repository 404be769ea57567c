/*
 * Builds PKCS #7 enveloped data for one RSA recipient, and opens it through OpenEnvelope. Begin
 * writes the whole DER head, with every length fixed in advance from the padded content size.
 * Update encrypts pieces straight onto the end of the caller's buffer. End writes the last padded
 * block and checks that the total matches the head. Begin must come first: without a State, Update
 * and End fail. End consumes the state.
 */
#include "platform/msgcrypto/enveloped_data.h"

#include <algorithm>
#include <climits>

#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "platform/msgcrypto/der.h"
#include "platform/msgcrypto/envelope_open.h"

namespace platform::msgcrypto {
namespace {

// The DER INTEGER 0, used as the version of both the EnvelopedData and its RecipientInfo.
const Bytes kVersion0 = {der::kInteger, 1, 0};
const Bytes kNull = {der::kNull, 0};

// The issuer name's DER as the certificate holds it; empty when OpenSSL cannot give it.
Bytes NameDer(const X509_NAME* name) {
  const unsigned char* encoded = nullptr;
  size_t length = 0;
  if (!X509_NAME_get0_der(name, &encoded, &length)) return {};
  return Bytes(encoded, encoded + length);
}

Bytes IntegerDer(const ASN1_INTEGER* value) { return EncodeDer(value, i2d_ASN1_INTEGER); }

// RSAES-PKCS1-v1_5 encryption, as long as the modulus.
Result<Bytes> RsaEncrypt(EVP_PKEY* key, ByteView plain) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t size = 0;
  // The first encrypt call has a null output, so it only reports the size of the output.
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &size, plain.data(), plain.size()) <= 0) {
    return Failure::Failed;
  }
  Bytes out(size);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &size, plain.data(), plain.size()) <= 0) return Failure::Failed;
  out.resize(size);
  return out;
}

}  // namespace

// This exists only between a successful Begin and End. encryptedSize is the ciphertext length the
// head announces, and written counts what Update has produced.
struct MessageEncryptor::State {
  CipherCtxPtr ctx;
  uint64_t encryptedSize = 0, written = 0;
};

MessageEncryptor::MessageEncryptor(X509* recipient, ContentCipher cipher) : recipient_(recipient), cipher_(cipher) {}
MessageEncryptor::~MessageEncryptor() = default;

Failure MessageEncryptor::Begin(uint64_t contentSize, Bytes& der) {
  return NoMemoryOnBadAlloc([&]() -> Failure {
    // An earlier message in progress is dropped first, so a failed Begin leaves Update and End
    // returning Failed.
    state_.reset();
    EVP_PKEY* publicKey = recipient_ ? X509_get0_pubkey(recipient_) : nullptr;
    if (!publicKey || EVP_PKEY_get_base_id(publicKey) != EVP_PKEY_RSA) return Failure::BadKey;
    if (contentSize > static_cast<uint64_t>(INT_MAX) - 64) return Failure::NoMemory;
    // DES comes from the legacy provider. The result is not checked: when the provider is missing,
    // the fetch below fails and Begin returns Unsupported.
    LoadProviders();
    CipherPtr evpCipher(
        EVP_CIPHER_fetch(nullptr, cipher_ == ContentCipher::DesCbc ? "DES-CBC" : "DES-EDE3-CBC", nullptr));
    if (!evpCipher) return Failure::Unsupported;

    // A fresh content key (DES parity set) and IV; the key travels under the recipient's RSA key.
    auto state = std::make_unique<State>();
    state->ctx.reset(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* ctx = state->ctx.get();
    // The cipher is set without a key or IV first, so the context can report their lengths and
    // make a key of the right kind.
    if (!ctx || !EVP_EncryptInit_ex2(ctx, evpCipher.get(), nullptr, nullptr, nullptr)) return Failure::Failed;
    SecretBytes key(static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(ctx)));
    Bytes iv(static_cast<size_t>(EVP_CIPHER_CTX_get_iv_length(ctx)));
    // SecretBytes wipes the key when this lambda returns, after the key has been encrypted for the
    // recipient.
    if (EVP_CIPHER_CTX_rand_key(ctx, key.data()) <= 0 || RAND_bytes(iv.data(), static_cast<int>(iv.size())) <= 0 ||
        !EVP_EncryptInit_ex2(ctx, nullptr, key.data(), iv.data(), nullptr)) {
      return Failure::Failed;
    }
    Result<Bytes> encryptedKey = RsaEncrypt(publicKey, key.bytes());
    if (!encryptedKey.ok()) return encryptedKey.failure();

    // EnvelopedData version 0 with one RecipientInfo (version 0, issuer and serial number,
    // rsaEncryption) and the content as [0] IMPLICIT OCTET STRING of type data.
    Bytes issuerAndSerial = der::Value(der::kSequence, der::Concat({NameDer(X509_get_issuer_name(recipient_)),
                                                                    IntegerDer(X509_get0_serialNumber(recipient_))}));
    Bytes recipientInfo = der::Value(
        der::kSequence, der::Concat({kVersion0, issuerAndSerial,
                                     der::Value(der::kSequence, der::Concat({der::ObjectId(NID_rsaEncryption), kNull})),
                                     der::Value(der::kOctetString, encryptedKey.value())}));
    uint64_t block = static_cast<uint64_t>(EVP_CIPHER_get_block_size(evpCipher.get()));
    // Padding always adds 1 to block bytes. An 8-byte DES block and 20 bytes of content give
    // (20/8+1)*8 = 24, and 16 bytes of content give 24 as well.
    state->encryptedSize = (contentSize / block + 1) * block;
    Bytes contentPrefix =
        der::Concat({der::ObjectId(NID_pkcs7_data),
                     der::Value(der::kSequence, der::Concat({der::ObjectId(EVP_CIPHER_get_type(evpCipher.get())),
                                                             der::Value(der::kOctetString, iv)}))});
    Bytes envelopedPrefix = der::Concat({kVersion0, der::Value(der::kSet, recipientInfo)});
    // The head's lengths come from encryptedSize, so the ciphertext that Update and End append
    // must come to exactly that size.
    Bytes head = der::EnvelopeHead(der::ObjectId(NID_pkcs7_enveloped), envelopedPrefix, contentPrefix,
                                   static_cast<size_t>(state->encryptedSize));
    der.insert(der.end(), head.begin(), head.end());
    state_ = std::move(state);
    return Failure::None;
  });
}

Failure MessageEncryptor::Update(ByteView piece, Bytes& der) {
  return NoMemoryOnBadAlloc([&]() -> Failure {
    if (!state_) return Failure::Failed;
    if (piece.empty()) return Failure::None;
    if (piece.size() > static_cast<size_t>(INT_MAX) - 64) return Failure::NoMemory;
    // Encrypted straight into its place in the message.
    size_t at = der.size();
    // This leaves room for the piece plus one block, the most EVP_EncryptUpdate may write; the
    // buffer is then cut to what was written, or back to its old size on failure.
    der.resize(at + piece.size() + EVP_MAX_BLOCK_LENGTH);
    int written = 0;
    if (!EVP_EncryptUpdate(state_->ctx.get(), der.data() + at, &written, piece.data(),
                           static_cast<int>(piece.size()))) {
      der.resize(at);
      return Failure::Failed;
    }
    der.resize(at + static_cast<size_t>(written));
    state_->written += static_cast<uint64_t>(written);
    return Failure::None;
  });
}

Failure MessageEncryptor::End(Bytes& der) {
  return NoMemoryOnBadAlloc([&]() -> Failure {
    if (!state_) return Failure::Failed;
    // The state is moved out first, so after End, whether it succeeds or not, another Update or
    // End returns Failed.
    std::unique_ptr<State> state = std::move(state_);
    size_t at = der.size();
    der.resize(at + EVP_MAX_BLOCK_LENGTH);
    int last = 0;
    // A total that differs from the size announced in the head fails here, for example when Update
    // saw fewer bytes than Begin was told.
    if (!EVP_EncryptFinal_ex(state->ctx.get(), der.data() + at, &last) ||
        state->written + static_cast<uint64_t>(last) != state->encryptedSize) {
      der.resize(at);
      return Failure::Failed;
    }
    der.resize(at + static_cast<size_t>(last));
    return Failure::None;
  });
}

Failure EncryptMessage(X509* recipient, ContentCipher cipher, ByteView content, Bytes& der) {
  return NoMemoryOnBadAlloc([&]() -> Failure {
    der.clear();
    der.reserve(content.size() + 8192);  // the head and the pad
    MessageEncryptor encryptor(recipient, cipher);
    Failure failure = encryptor.Begin(content.size(), der);
    if (failure == Failure::None) failure = encryptor.Update(content, der);
    if (failure == Failure::None) failure = encryptor.End(der);
    return failure;
  });
}

Result<Bytes> EncryptMessage(X509* recipient, ContentCipher cipher, ByteView content) {
  Bytes der;
  Failure failure = EncryptMessage(recipient, cipher, content, der);
  if (failure != Failure::None) return failure;
  return der;
}

Failure DecryptMessage(ByteView der, const RecipientLookup& lookup, Bytes& content) {
  // A null signed-and-enveloped output makes such messages Malformed here.
  return NoMemoryOnBadAlloc([&]() -> Failure { return OpenEnvelope(der, lookup, content, nullptr); });
}

Result<Bytes> DecryptMessage(ByteView der, const RecipientLookup& lookup) {
  Bytes content;
  Failure failure = DecryptMessage(der, lookup, content);
  if (failure != Failure::None) return failure;
  return content;
}

}  // namespace platform::msgcrypto
