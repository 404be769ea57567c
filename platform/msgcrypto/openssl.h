#pragma once
// Owning pointers for the OpenSSL objects of the message layer, and the providers it needs.
#include <cstdint>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "platform/msgcrypto/result.h"
#include "platform/openssl_ptr.h"

namespace platform::msgcrypto {

template <typename T, void (*Free)(T*)>
using OpensslDeleter = OpensslFree<T, Free>;

using Pkcs7Ptr = std::unique_ptr<PKCS7, OpensslDeleter<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, OpensslDeleter<BIO, BIO_free_all>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpensslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// An item decoded by OpenSSL; null unless it is exactly the bytes given.
template <typename T, T* (*Decode)(T**, const unsigned char**, long), void (*Free)(T*)>
std::unique_ptr<T, OpensslDeleter<T, Free>> DecodeWhole(ByteView der) {
  if (der.empty() || der.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  const unsigned char* p = der.data();
  std::unique_ptr<T, OpensslDeleter<T, Free>> value(Decode(nullptr, &p, static_cast<long>(der.size())));
  if (p != der.data() + der.size()) value.reset();
  return value;
}

// A DER message parsed whole (nothing may follow it); null when it does not parse.
Pkcs7Ptr ParsePkcs7(ByteView der);

// The DER of a message.
Result<Bytes> EncodePkcs7(PKCS7* p7);

// Loads OpenSSL's default and legacy providers into the default library context, once per
// process (loading one explicitly switches off the implicit default, so both are named). False
// when the legacy provider is missing: DES is then unavailable, everything else works.
bool LoadProviders();

}  // namespace platform::msgcrypto
