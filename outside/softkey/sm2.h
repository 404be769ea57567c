#pragma once
// The software key's cryptography: OpenSSL's own SM2, so that Sablin's SM2 code meets an
// independent implementation.
#include <cstdint>
#include <vector>

#include <openssl/evp.h>

#include "outside/softkey/keys.h"
#include "signing/skf/skf_api.h"

namespace softkey {

KeyPtr GenerateSm2Key();

// The public key as a GM/T 0016 blob: BitLen 256, coordinates right-aligned in their fields.
bool PublicKeyBlob(EVP_PKEY* key, skfapi::ECCPUBLICKEYBLOB& blob);

// Signs the 32-byte value e as it is (no ZA is computed here); r and s right-aligned.
bool SignDigest(EVP_PKEY* key, const uint8_t* digest, skfapi::ECCSIGNATUREBLOB& signature);

// The DER SM2 ciphertext SEQUENCE {INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING cipher}
// that OpenSSL decrypts, from a cipher blob holding `cipherLength` cipher bytes.
std::vector<uint8_t> CipherBlobToDer(const skfapi::ECCCIPHERBLOB& blob, size_t cipherLength);

// Decrypts a cipher blob with the key; false when it does not decrypt.
[[nodiscard]] bool DecryptBlob(EVP_PKEY* key, const skfapi::ECCCIPHERBLOB& blob, size_t cipherLength,
                               std::vector<uint8_t>& plain);

}  // namespace softkey
