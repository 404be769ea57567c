#pragma once
// The seal signature of an RSA signer: a detached PKCS #7 signed-data message with the signer's
// certificate and its raw signature, no content and (as this library makes it) no attributes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/pkcs7.h>

#include "platform/msgcrypto/digest.h"
#include "platform/msgcrypto/openssl.h"

namespace seals {

// The message built around a raw signature (Base64, least significant byte first) and the
// signer's certificate (Base64 DER), declaring SHA-1: 0 and its Base64, or -10101009 (the
// certificate does not decode), -10101019 (it cannot be built).
[[nodiscard]] int32_t BuildRsaSealSignature(std::string_view signatureBase64, std::string_view certificateBase64,
                                            std::string& messageBase64);

// A message read for its first signer.
struct RsaSealMessage {
  platform::msgcrypto::Pkcs7Ptr p7;
  PKCS7_SIGNER_INFO* signer = nullptr;  // the first signer info
  X509* certificate = nullptr;          // the message's certificate with the signer's issuer and serial
};

// 0, or -1012 (not Base64 of one signed-data message, or no signer info), or -1015 (the message
// lacks the signer's certificate).
[[nodiscard]] int32_t ReadRsaSealSignature(std::string_view base64, RsaSealMessage& message);

// The signer's signature value, most significant byte first as the message holds it, reversed into
// CryptoAPI's order, in Base64.
std::string SignatureValueBase64(const PKCS7_SIGNER_INFO* signer);

// The digest the signer declares, among those a CryptoAPI signer uses.
std::optional<platform::msgcrypto::DigestAlgorithm> DeclaredDigest(const PKCS7_SIGNER_INFO* signer);

// The DER SET OF the signer's authenticated attributes (tag 0x31), as the signature covers them;
// nothing when it has none.
std::optional<std::string> AttributesDer(PKCS7_SIGNER_INFO* signer);

// The first value of the signer's first messageDigest attribute that is an OCTET STRING.
const ASN1_OCTET_STRING* MessageDigestAttribute(PKCS7_SIGNER_INFO* signer);

// The signer's certificate as Base64 DER, from a GM/T 0010 or a PKCS #7 signed-data message; empty
// with the code: 184550403 (empty input), 184550423 (not one of the two kinds, or no matching
// signer data), 184549654 (PKCS #7 without a signer info).
std::string GetRsaSealSignerCert(std::string_view base64, int32_t& code);

// What follows the first "CN=" up to the next "," or the end; empty without "CN=".
std::string GetCommonNameFromDN(std::string_view dn);

}  // namespace seals
