#include "signing/skf/key_login.h"

#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/skf/pin_prompt.h"

namespace sablin::skf {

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
  LibraryState& state = State();
  platform::SecretString pin;
  if (!state.cachedPinCert.empty() && state.cachedPinCert == certificateBase64 && !state.cachedPin.empty()) {
    pin = state.cachedPin;
  } else {
    std::optional<platform::SecretString> typed = AskForPin();
    if (!typed) return err::kVerifyPin;
    pin = *typed;
  }
  if (PresentPin(connection, certificateBase64, pin) != 0) {
    ClearPinCache();
    return err::kVerifyPin;
  }
  state.cachedPin = pin;
  state.cachedPinCert = certificateBase64;
  return 0;
}

bool IsKnownLocked(std::string_view certificateBase64) {
  return State().lockedKeys.count(std::string(certificateBase64)) > 0;
}

void ClearPinCache() {
  State().cachedPin.Clear();
  State().cachedPinCert.clear();
}

}  // namespace sablin::skf
