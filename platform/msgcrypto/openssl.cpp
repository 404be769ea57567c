#include "platform/msgcrypto/openssl.h"

#include <openssl/provider.h>

namespace platform::msgcrypto {

namespace {

// Unloaded at exit, before OpenSSL's own clean-up runs.
struct Providers {
  OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  ~Providers() {
    if (legacy) OSSL_PROVIDER_unload(legacy);
    if (base) OSSL_PROVIDER_unload(base);
  }
};

}  // namespace

bool LoadProviders() {
  static const Providers providers;
  return providers.legacy != nullptr;
}

Pkcs7Ptr ParsePkcs7(ByteView der) { return DecodeWhole<PKCS7, d2i_PKCS7, PKCS7_free>(der); }

Result<Bytes> EncodePkcs7(PKCS7* p7) {
  int length = i2d_PKCS7(p7, nullptr);
  if (length <= 0) return Failure::Failed;
  Bytes der(static_cast<size_t>(length));
  unsigned char* p = der.data();
  if (i2d_PKCS7(p7, &p) != length) return Failure::Failed;
  return der;
}

}  // namespace platform::msgcrypto
