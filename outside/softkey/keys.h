#pragma once
// The software key's private keys: PEM text in the state file, OpenSSL keys in use.
#include <string>
#include <string_view>

#include "platform/openssl_ptr.h"

namespace softkey {

using KeyPtr = platform::EvpPkeyPtr;
using CtxPtr = platform::PkeyCtxPtr;

std::string PrivateKeyPem(EVP_PKEY* key);
// The key of a PKCS#8 PEM text when it is of `type` ("SM2", "RSA"); null otherwise.
KeyPtr PrivateKeyFromPem(std::string_view pem, const char* type);

}  // namespace softkey
