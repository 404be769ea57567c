#pragma once
// OpenEnvelopeKey: the content key of an SM2 envelope, decrypted on the USB key that holds the
// recipient's certificate by the decrypt function that the key configuration names.
#include <cstdint>

#include "signing/sm2ops/key_wrap.h"
#include "signing/sm2ops/recipient_lookup.h"

namespace sablin::sm2ops {

// Finds the key type of the recipient's provider in the key configuration, the plugged-in key with
// the recipient's certificate (in the pair its usage names, both pairs for another usage), logs in
// (the cached PIN or the PIN dialog) and has the key decrypt the wrapped key. Nothing stays open or
// loaded afterwards. 0 or
//   -10101026 no key type for the provider; a calling form other than 4 or 5 (before the library
//             is loaded); the library does not load or lacks a function
//   -10101045 the device list cannot be had or is empty
//   -10101051 no plugged-in key holds the certificate
//   -10101049 the PIN dialog was cancelled or the key refused the PIN
//   -10101022 the key does not decrypt, or gives fewer than 16 bytes
[[nodiscard]] int32_t OpenEnvelopeKey(const RecipientCertificate& recipient, const WrappedKeyBlob& wrappedKeyBlob,
                                      ContentKey& key);

}  // namespace sablin::sm2ops
