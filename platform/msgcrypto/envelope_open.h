#pragma once
// Inside the message layer: what making and opening envelopes share, and opening itself.
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/msgcrypto/enveloped_data.h"

namespace platform::msgcrypto {

using CipherPtr = OpensslPtr<EVP_CIPHER, EVP_CIPHER_free>;
using CipherCtxPtr = OpensslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// A content key, wiped when released.
class SecretBytes {
 public:
  explicit SecretBytes(size_t size) : bytes_(size) {}
  ~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  uint8_t* data() { return bytes_.data(); }
  ByteView bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Opens enveloped data, directly when it is plain DER (no copy of the content), else through
// OpenSSL's reader. With `signedAndEnveloped`, PKCS #7 signed-and-enveloped data is opened too
// and handed back there parsed; without it such data is Malformed.
Failure OpenEnvelope(ByteView der, const RecipientLookup& lookup, Bytes& content, Pkcs7Ptr* signedAndEnveloped);

}  // namespace platform::msgcrypto
