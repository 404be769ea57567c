#pragma once
// Owning pointers for OpenSSL objects.
#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace platform {

template <typename T, void (*Free)(T*)>
struct OpensslFree {
  void operator()(T* p) const { Free(p); }
};

using X509Ptr = std::unique_ptr<X509, OpensslFree<X509, X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpensslFree<EVP_PKEY, EVP_PKEY_free>>;

}  // namespace platform
