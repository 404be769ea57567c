#pragma once
// The private key of a signing certificate of "MY": the software key kept beside it, or the key on
// the USB key that holds it, when the certificate's provider is a key type of the key configuration.
#include <optional>

#include "platform/msgcrypto/rsa_signature.h"
#include "signing/rsa/rsa_support.h"

namespace sablin::rsa {

// The signer's private key as the message layer's signing step; nothing when it is not at hand.
//
// A certificate whose provider is a key type ("cspname") of the key configuration has its key on a
// USB key: the plugged-in key holding exactly that certificate as a signing certificate is found
// through the key type's device library, which must offer SKF_RSASignData, and its connection stays
// open with the signing step. The first signature logs in (the cached PIN of that certificate, else
// the PIN dialog; a refused PIN empties the cache); each signature is then made on the key over the
// DigestInfo and checked with the certificate's public key. A failed login, a failure of the key
// and a signature that does not verify are Failure::Failed. The connection is closed when the last
// copy of the signing step goes. Any other certificate signs with its software key.
std::optional<platform::msgcrypto::RsaSigner> AcquirePrivateKey(const Signer& signer);

}  // namespace sablin::rsa
