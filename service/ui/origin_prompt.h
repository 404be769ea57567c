#pragma once
// The question about a web page's origin, asked through the UI bridge.
#include <chrono>

#include "service/ui/origin_dialog.h"

namespace service {

// The dialog kind, for scripted answerers in tests.
inline constexpr char kOriginQuestionKind[] = "origin question";

// From now on, origins not yet decided are put to the user in an OriginQuestionDialog with the buttons
// "允许" and "拒绝", whose buttons wake after `armingDelay` (tests that answer at once give zero).
// Esc and the close box answer "not now", as do no display and a cancelled bridge: the origin is
// refused this time and asked about again later.
void InstallOriginPrompt(std::chrono::milliseconds armingDelay = OriginQuestionDialog::kArmingDelay);

}  // namespace service
