#pragma once
// The message layer's PKCS #7 objects in and out of DER, and the providers it needs.
#include <cstdint>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "platform/msgcrypto/result.h"
#include "platform/openssl_ptr.h"

namespace platform::msgcrypto {

using Pkcs7Ptr = OpensslPtr<PKCS7, PKCS7_free>;

// A DER message parsed whole (nothing may follow it); null when it does not parse.
Pkcs7Ptr ParsePkcs7(ByteView der);

// The DER of a message.
Result<Bytes> EncodePkcs7(PKCS7* p7);

// Fills the issuer and serial number that name `cert` in a signer or recipient info.
bool SetIssuerAndSerial(PKCS7_ISSUER_AND_SERIAL* id, const X509* cert);

// Loads OpenSSL's default and legacy providers into the default library context, once per
// process (loading one explicitly switches off the implicit default, so both are named). False
// when the legacy provider is missing: DES is then unavailable, everything else works.
bool LoadProviders();

}  // namespace platform::msgcrypto
