#pragma once
// The question the window's close button asks where the desktop has no tray: closing it ends the
// program, and the signing service with it.
#include <optional>

namespace ketravo {

// The UI bridge's name of the question (for scripted answers in tests).
inline constexpr char kCloseQuestionKind[] = "close-question";

// "关闭窗口将停止证书服务，是否退出？" with 是 and 否 (the default, also Esc). True for 是; nothing
// when the question could not be asked or was cancelled.
std::optional<bool> AskToEndProgram();

}  // namespace ketravo
