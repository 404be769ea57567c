#pragma once
// A message with an OK button, shown modally through the UI bridge.
#include <QString>

class QWidget;

namespace platform::ui {

inline constexpr char kMessageKind[] = "message";

void ShowMessage(QWidget* parent, const QString& title, const QString& text);

}  // namespace platform::ui
