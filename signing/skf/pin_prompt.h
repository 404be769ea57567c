#pragma once
// Asking the user for a USB key's PIN.
#include <optional>

#include "platform/secret.h"

namespace sablin::skf {

// Shows the PIN dialog (on the GUI thread, whichever thread asks) and gives the PIN typed, in
// CP936; nothing when the user cancels or no dialog can be shown.
std::optional<platform::SecretString> AskForPin();

}  // namespace sablin::skf
