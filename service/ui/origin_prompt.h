#pragma once
// The question about a web page's origin, asked through the UI bridge.
namespace service {

// The dialog kind, for scripted answerers in tests.
inline constexpr char kOriginQuestionKind[] = "origin question";

// From now on, origins not yet decided are put to the user in an OriginQuestionDialog with the buttons
// "允许" and "拒绝" (the default, also for Esc). With no display, or when the bridge is
// cancelled, there is no answer and the origin is refused.
void InstallOriginPrompt();

}  // namespace service
