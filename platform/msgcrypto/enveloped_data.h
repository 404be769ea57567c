#pragma once
// PKCS #7 enveloped data as CryptoAPI's simple message functions make and read it: RSA PKCS #1
// v1.5 key transport, content under DES-CBC or 3DES-CBC with a fresh key and IV; and the signed
// envelope that its sign-and-encrypt function makes, a signed message inside an enveloped one.
#include <functional>
#include <memory>
#include <optional>

#include <openssl/x509.h>

#include "platform/msgcrypto/digest.h"
#include "platform/msgcrypto/openssl.h"
#include "platform/msgcrypto/result.h"
#include "platform/msgcrypto/signed_data.h"

namespace platform::msgcrypto {

enum class ContentCipher { DesCbc, TripleDesCbc };

// The DER ContentInfo of enveloped data for one RSA recipient.
Result<Bytes> EncryptMessage(X509* recipient, ContentCipher cipher, ByteView content);
// The same into `der`, whose memory is reused: for one block after another of a large file.
Failure EncryptMessage(X509* recipient, ContentCipher cipher, ByteView content, Bytes& der);

// Enveloped data for one RSA recipient made piece by piece, the same DER as EncryptMessage makes
// of the whole content, so that a large content is never held: Begin with the content's size
// (a fresh content key and IV), then its bytes in pieces, then End. Each appends DER to `der`.
class MessageEncryptor {
 public:
  MessageEncryptor(X509* recipient, ContentCipher cipher);
  ~MessageEncryptor();
  Failure Begin(uint64_t contentSize, Bytes& der);
  Failure Update(ByteView piece, Bytes& der);
  Failure End(Bytes& der);

 private:
  struct State;
  X509* recipient_;
  ContentCipher cipher_;
  std::unique_ptr<State> state_;
};

struct RecipientKey {
  X509Ptr certificate;
  EvpPkeyPtr key;
};
// The certificate with this issuer and serial number whose private key is at hand, if any.
using RecipientLookup = std::function<std::optional<RecipientKey>(const X509_NAME* issuer, const ASN1_INTEGER* serial)>;

// The content of an enveloped-data message, opened with the key of the first of its recipients
// that `lookup` knows (NoRecipientKey when it knows none). Any cipher OpenSSL offers is read.
Result<Bytes> DecryptMessage(ByteView der, const RecipientLookup& lookup);
// The same into `content`, whose memory is reused.
Failure DecryptMessage(ByteView der, const RecipientLookup& lookup, Bytes& content);

// Opens enveloped data piece by piece as DecryptMessage opens it whole, each piece of content
// appended to `content` as it comes: DER enveloped data with its content in one piece is decrypted
// as it arrives; any other form (BER, content in pieces) is gathered and opened whole at End.
class MessageDecryptor {
 public:
  explicit MessageDecryptor(const RecipientLookup& lookup);
  ~MessageDecryptor();
  Failure Update(ByteView der, Bytes& content);
  Failure End(Bytes& content);
  // Whether the message is of another form, gathered to be opened whole at End; TakeGathered
  // hands over what is gathered so far, for a caller that opens the message itself.
  bool Gathering() const;
  Bytes TakeGathered();

 private:
  struct State;
  const RecipientLookup& lookup_;
  std::unique_ptr<State> state_;
};

// An attached signed-data message of the content (as SignMessage makes it), enveloped whole.
Result<Bytes> SignAndEncryptMessage(X509* signer, const RsaSigner& key, DigestAlgorithm algorithm, X509* recipient,
                                    ContentCipher cipher, ByteView content);
Failure SignAndEncryptMessage(X509* signer, const RsaSigner& key, DigestAlgorithm algorithm, X509* recipient,
                              ContentCipher cipher, ByteView content, Bytes& der);

// The same made piece by piece, so that a large content is never held: Begin with the content's
// size, then its bytes in pieces, hashed and encrypted as they come, then End, which signs. Each
// appends DER to `der`. The signature is made at End, on the signer's key, as long as its modulus.
class SignedMessageEncryptor {
 public:
  SignedMessageEncryptor(X509* signer, const RsaSigner& key, DigestAlgorithm algorithm, X509* recipient,
                         ContentCipher cipher);
  ~SignedMessageEncryptor();
  Failure Begin(uint64_t contentSize, Bytes& der);
  Failure Update(ByteView piece, Bytes& der);
  Failure End(Bytes& der);

 private:
  struct State;
  X509* signer_;
  RsaSigner key_;
  DigestAlgorithm algorithm_;
  MessageEncryptor envelope_;
  std::unique_ptr<State> state_;
};

// Opens and verifies a signed envelope: enveloped data holding a signed-data ContentInfo or a bare
// SignedData, or PKCS #7 signed-and-enveloped data; the first signer is judged as VerifyMessage does.
Result<VerifiedMessage> DecryptAndVerifyMessage(ByteView der, const RecipientLookup& lookup);

// The same piece by piece: the content is handed out as it is decrypted and hashed, and End tells
// whether the signature over all of it holds (the signer when it does). DER enveloped data holding
// signed data of type data in one OCTET STRING (as SignedMessageEncryptor makes it) is never held
// whole; any other form is gathered and opened whole at End. A signer whose digest algorithm the
// message's digestAlgorithms do not name is Malformed.
class SignedMessageDecryptor {
 public:
  explicit SignedMessageDecryptor(const RecipientLookup& lookup);
  ~SignedMessageDecryptor();
  Failure Update(ByteView der, Bytes& content);
  Result<X509Ptr> End(Bytes& content);

 private:
  Failure Take(ByteView plain, Bytes& content);

  struct State;
  const RecipientLookup& lookup_;
  std::unique_ptr<State> state_;
};

}  // namespace platform::msgcrypto
