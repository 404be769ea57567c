#pragma once
// Logging in to a found key with the user PIN, and the PIN cache: the PIN last accepted and the
// certificate it was accepted for, one cache per caller that the service serves (each page's
// origin, the local programs) and one for direct callers of the library.
#include <cstdint>
#include <string_view>

#include "platform/secret.h"
#include "signing/frame/state.h"
#include "signing/skf/key_search.h"

namespace sablin::skf {

// Logs in to the connection's application: with the caller's cached PIN when it was accepted for
// `certificateBase64`, else with the PIN the user types into the PIN dialog. A PIN the key accepts
// becomes the caller's cached one; a PIN it refuses empties the caller's cache; a cancelled dialog
// leaves it as it was. 0, or err::kVerifyPin (cancelled or refused).
[[nodiscard]] int32_t LogIn(const KeyConnection& connection, std::string_view certificateBase64);

// Presents `pin` once, without the cache: 0 or err::kVerifyPin.
[[nodiscard]] int32_t PresentPin(const KeyConnection& connection, std::string_view certificateBase64,
                                 const platform::SecretString& pin);

// Whether a key reported that no retry is left for the certificate's PIN, in this process.
bool IsKnownLocked(std::string_view certificateBase64);

// The PIN cache of the caller served on this thread (platform/ui/served_caller.h).
PinCache& CallerPinCache();

// Empties the PIN cache of the caller served on this thread; the others' stay.
void ClearPinCache();

}  // namespace sablin::skf
