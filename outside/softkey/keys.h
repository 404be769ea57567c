#pragma once
// The software key's private keys: PEM text in the state file, OpenSSL keys in use.
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace softkey {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
struct CtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;

std::string PrivateKeyPem(EVP_PKEY* key);
// The key of a PKCS#8 PEM text when it is of `type` ("SM2", "RSA"); null otherwise.
KeyPtr PrivateKeyFromPem(std::string_view pem, const char* type);

}  // namespace softkey
