/*
 * Loads the OpenSSL providers once per process, and wraps PKCS #7 parsing, encoding and
 * issuer-and-serial filling. Providers is a function-local static: the first LoadProviders call
 * loads both, and later calls only read the result.
 */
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
  // This is initialized once, thread-safely by C++ static-local rules; a failed load is never
  // retried.
  static const Providers providers;
  return providers.legacy != nullptr;
}

Pkcs7Ptr ParsePkcs7(ByteView der) { return DecodeWhole<PKCS7, d2i_PKCS7, PKCS7_free>(der); }

bool SetIssuerAndSerial(PKCS7_ISSUER_AND_SERIAL* id, const X509* cert) {
  OpensslPtr<ASN1_INTEGER, ASN1_INTEGER_free> serial(cert ? ASN1_INTEGER_dup(X509_get0_serialNumber(cert)) : nullptr);
  if (!id || !serial || !X509_NAME_set(&id->issuer, X509_get_issuer_name(cert))) return false;
  // The serial the info held before is freed when `replaced` goes out of scope.
  OpensslPtr<ASN1_INTEGER, ASN1_INTEGER_free> replaced(id->serial);
  id->serial = serial.release();
  return true;
}

Result<Bytes> EncodePkcs7(PKCS7* p7) {
  Bytes der = EncodeDer(p7, i2d_PKCS7);
  // An empty encoding is taken as failure.
  if (der.empty()) return Failure::Failed;
  return der;
}

}  // namespace platform::msgcrypto
