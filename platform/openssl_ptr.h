#pragma once
// OpenSSL objects owned by RAII, and DER in and out of them: every OpenSSL object the system holds
// is an OpensslPtr, and every DER that it decodes or encodes through OpenSSL passes here.
#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace platform {

template <typename T, void (*Free)(T*)>
struct OpensslFree {
  void operator()(T* p) const { Free(p); }
};

// An object of type T freed by Free: OpensslPtr<X509, X509_free>.
template <typename T, void (*Free)(T*)>
using OpensslPtr = std::unique_ptr<T, OpensslFree<T, Free>>;

using X509Ptr = OpensslPtr<X509, X509_free>;
using EvpPkeyPtr = OpensslPtr<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = OpensslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using BioPtr = OpensslPtr<BIO, BIO_free_all>;

// Memory that OpenSSL allocated and hands over (OPENSSL_malloc): freed with OPENSSL_free.
template <typename T>
struct OpensslMemoryFree {
  void operator()(T* p) const { OPENSSL_free(p); }
};
template <typename T>
using OpensslMemory = std::unique_ptr<T, OpensslMemoryFree<T>>;

// An item decoded by OpenSSL's d2i function; null unless it is exactly the bytes given.
template <typename T, T* (*Decode)(T**, const unsigned char**, long), void (*Free)(T*)>
OpensslPtr<T, Free> DecodeWhole(std::span<const uint8_t> der) {
  if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = der.data();
  OpensslPtr<T, Free> value(Decode(nullptr, &p, static_cast<long>(der.size())));
  if (p != der.data() + der.size()) value.reset();
  return value;
}

// The DER of an object by OpenSSL's i2d function; empty when it cannot be encoded.
template <typename T>
std::vector<uint8_t> EncodeDer(const T* value, int (*encode)(const T*, unsigned char**)) {
  int length = value ? encode(value, nullptr) : 0;
  if (length <= 0) return {};
  std::vector<uint8_t> der(static_cast<size_t>(length));
  unsigned char* p = der.data();
  if (encode(value, &p) != length) return {};
  return der;
}

// The same through an ASN.1 item, for types that have no i2d function of their own.
std::vector<uint8_t> EncodeItemDer(const void* value, const ASN1_ITEM* item);
// A value of an ASN.1 item decoded from exactly the bytes given; null otherwise. Free it with
// ASN1_item_free and the same item.
ASN1_VALUE* DecodeWholeItem(std::span<const uint8_t> der, const ASN1_ITEM* item);

}  // namespace platform
