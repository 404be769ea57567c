#pragma once
// The software key's RSA: key pairs, their public-key blobs, and signatures over data padded as it
// is given, as a key's chip makes them.
#include <cstdint>
#include <span>
#include <vector>

#include "outside/softkey/keys.h"
#include "signing/skf/skf_api.h"

namespace softkey {

// A key pair of `bits` (1,024 or 2,048) with the public exponent 65537.
KeyPtr GenerateRsaKey(unsigned bits);

// The public key as a GM/T 0016 blob: AlgID SGD_RSA, the modulus and exponent right-aligned.
bool RsaPublicKeyBlob(EVP_PKEY* key, skfapi::RSAPUBLICKEYBLOB& blob);

// The longest data RsaSignData takes: the modulus length less the 11 bytes of padding.
size_t RsaMaxSignInput(EVP_PKEY* key);

// `data` padded by PKCS #1 v1.5 type 1 and signed; the signature most significant byte first, as
// long as the modulus. False when the data is too long.
bool RsaSignData(EVP_PKEY* key, std::span<const uint8_t> data, std::vector<uint8_t>& signature);

}  // namespace softkey
