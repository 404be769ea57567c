#pragma once
// User PINs are kept as a salted PBKDF2-HMAC-SHA256 hash, never as text.
#include <cstdint>
#include <string_view>

#include "outside/softkey/state.h"

namespace softkey {

inline constexpr uint32_t kDefaultRetries = 6;

// A new PIN with all its retries; false when the random source fails.
bool MakePin(std::string_view pin, uint32_t maxRetries, Pin& out);

// Whether `pin` is the PIN (constant-time comparison of the hashes).
bool PinMatches(const Pin& stored, std::string_view pin);

}  // namespace softkey
