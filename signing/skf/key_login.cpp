/*
 * Logs the current caller in on a USB key. It reuses the PIN cached for that caller when the cache
 * belongs to the same certificate, and otherwise asks for one. A PIN the key accepts is cached; a
 * refused one clears the caller's cache. Certificates for which PinLocked holds after a refused
 * PIN are remembered and answered by IsKnownLocked.
 */
#include "signing/skf/key_login.h"

#include "platform/ui/served_caller.h"
#include "signing/frame/errors.h"
#include "signing/skf/pin_prompt.h"

namespace sablin::skf {
namespace {

std::optional<std::string> CallerKey() {
  const std::string* caller = platform::ServedCaller();
  return caller ? std::optional<std::string>(*caller) : std::nullopt;
}

}  // namespace

int32_t PresentPin(const KeyConnection& connection, std::string_view certificateBase64,
                   const platform::SecretString& pin) {
  ULONG retries = 1;
  ULONG rc = connection.library().VerifyUserPin(connection.application(), pin, &retries);
  if (rc == skfapi::SAR_OK) return 0;
  if (PinLocked(rc, retries)) {
    State().lockedKeys.insert(std::string(certificateBase64));
  }
  return err::kVerifyPin;
}

int32_t LogIn(const KeyConnection& connection, std::string_view certificateBase64) {
  PinCache& cache = CallerPinCache();
  platform::SecretString pin;
  // A cache for another certificate is not used; on success the PIN from the prompt replaces it.
  if (!cache.certificate.empty() && cache.certificate == certificateBase64 && !cache.pin.empty()) {
    pin = cache.pin;
  } else {
    std::optional<platform::SecretString> typed = AskForPin();
    if (!typed) return err::kVerifyPin;
    pin = *typed;
  }
  if (PresentPin(connection, certificateBase64, pin) != 0) {
    ClearPinCache();
    return err::kVerifyPin;
  }
  cache.pin = pin;
  cache.certificate = certificateBase64;
  return 0;
}

bool IsKnownLocked(std::string_view certificateBase64) {
  return State().lockedKeys.count(std::string(certificateBase64)) > 0;
}

// operator[] adds an empty cache for a new caller; calls with no served caller share the nullopt
// entry.
PinCache& CallerPinCache() { return State().pinCaches[CallerKey()]; }

void ClearPinCache() { State().pinCaches.erase(CallerKey()); }

}  // namespace sablin::skf
