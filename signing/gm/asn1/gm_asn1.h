#pragma once
// The DER types of GM/T 0009 (SM2 signature value and ciphertext) and GM/T 0010 (SM2 message
// syntax) on OpenSSL's ASN.1 template engine. The parts equal to PKCS #7 are OpenSSL's own types.
// Each type has its item (T_it) and the item functions listed with it; DecodeDer and EncodeDer
// below serve every type through its item. d2i_T reads one value and leaves what follows to its
// caller; to read a whole buffer, which must hold nothing else, use DecodeDer (and for the SM2
// values the strict readers of sm2_der.h).
#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/openssl_ptr.h"

// SM2Signature ::= SEQUENCE { R INTEGER, S INTEGER }
struct SM2Signature {
  ASN1_INTEGER* R;
  ASN1_INTEGER* S;
};
DECLARE_ASN1_FUNCTIONS(SM2Signature)

// SM2Cipher ::= SEQUENCE { XCoordinate INTEGER, YCoordinate INTEGER, HASH OCTET STRING,
//                          CipherText OCTET STRING }
struct SM2Cipher {
  ASN1_INTEGER* XCoordinate;
  ASN1_INTEGER* YCoordinate;
  ASN1_OCTET_STRING* HASH;
  ASN1_OCTET_STRING* CipherText;
};
DECLARE_ASN1_FUNCTIONS(SM2Cipher)

// ContentInfo ::= SEQUENCE { type OBJECT IDENTIFIER, data [0] EXPLICIT OCTET STRING OPTIONAL }
struct ContentInfoData {
  ASN1_OBJECT* type;
  ASN1_OCTET_STRING* data;
};
DECLARE_ASN1_ITEM(ContentInfoData)

// SignedData ::= SEQUENCE { version INTEGER, md_algs SET OF AlgorithmIdentifier,
//   contents ContentInfoData, cert [0] IMPLICIT SET OF Certificate OPTIONAL,
//   crl [1] IMPLICIT SET OF CertificateList OPTIONAL, signer_info SET OF SignerInfo }
struct SignedData {
  ASN1_INTEGER* version;
  STACK_OF(X509_ALGOR) * md_algs;
  STACK_OF(X509) * cert;
  STACK_OF(X509_CRL) * crl;
  STACK_OF(PKCS7_SIGNER_INFO) * signer_info;
  ContentInfoData* contents;
};
DECLARE_ASN1_ALLOC_FUNCTIONS(SignedData)
DECLARE_ASN1_ITEM(SignedData)

// ContentInfo ::= SEQUENCE { type OBJECT IDENTIFIER, sign [0] EXPLICIT SignedData OPTIONAL }
struct ContentInfoSignedData {
  ASN1_OBJECT* type;
  SignedData* sign;
};
DECLARE_ASN1_FUNCTIONS(ContentInfoSignedData)

// ContentInfo ::= SEQUENCE { type OBJECT IDENTIFIER, enveloped [0] EXPLICIT EnvelopedData OPTIONAL }
struct ContentInfoEnvelopedData {
  ASN1_OBJECT* type;
  PKCS7_ENVELOPE* enveloped;
};
DECLARE_ASN1_FUNCTIONS(ContentInfoEnvelopedData)

// ContentInfo ::= SEQUENCE { type OBJECT IDENTIFIER,
//   signedAndEnveloped [0] EXPLICIT SignedAndEnvelopedData OPTIONAL }
struct ContentInfoSignedAndEnvelopedData {
  ASN1_OBJECT* type;
  PKCS7_SIGN_ENVELOPE* signedAndEnveloped;
};
DECLARE_ASN1_FUNCTIONS(ContentInfoSignedAndEnvelopedData)

namespace gm {

template <class T>
struct Asn1Item;
#define GM_ASN1_ITEM(T)                                         \
  template <>                                                   \
  struct Asn1Item<T> {                                          \
    static const ASN1_ITEM* Get() { return ASN1_ITEM_rptr(T); } \
  };
GM_ASN1_ITEM(SM2Signature)
GM_ASN1_ITEM(SM2Cipher)
GM_ASN1_ITEM(ContentInfoData)
GM_ASN1_ITEM(SignedData)
GM_ASN1_ITEM(ContentInfoSignedData)
GM_ASN1_ITEM(ContentInfoEnvelopedData)
GM_ASN1_ITEM(ContentInfoSignedAndEnvelopedData)
#undef GM_ASN1_ITEM

// Frees a value of any of the types above with everything it points to.
template <class T>
void FreeValue(T* value) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), Asn1Item<T>::Get());
}
template <class T>
using Asn1Ptr = platform::OpensslPtr<T, FreeValue<T>>;

// The whole of `der` as one T: nothing when it does not decode as T or bytes follow the value.
// The content-type identifier is not checked: any decodes.
template <class T>
Asn1Ptr<T> DecodeDer(std::span<const uint8_t> der) {
  return Asn1Ptr<T>(reinterpret_cast<T*>(platform::DecodeWholeItem(der, Asn1Item<T>::Get())));
}

// The DER of a value; nothing when it cannot be encoded (a required field missing).
template <class T>
std::optional<std::vector<uint8_t>> EncodeDer(const T& value) {
  std::vector<uint8_t> der = platform::EncodeItemDer(&value, Asn1Item<T>::Get());
  if (der.empty()) return std::nullopt;
  return der;
}

}  // namespace gm
