#pragma once
// Message boxes, shown modally through the UI bridge. Their standard buttons speak Chinese once
// Qt's translation is installed (qt_texts.h): "确定", "是(&Y)", "否(&N)".
#include <QMessageBox>
#include <QString>

class QWidget;

namespace platform::ui {

inline constexpr char kMessageKind[] = "message";

// The caption of the library's boxes that have none of their own: the library's name.
inline constexpr char kLibraryCaption[] = "Sablin";

// A message with the OK button.
void ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                 QMessageBox::Icon icon = QMessageBox::NoIcon);

// A question with the buttons Yes and No and the question icon, always on top; `defaultButton`
// (Yes or No) answers Enter, No answers Escape and the close box. True on Yes; false on No and when
// the box could not be shown.
bool AskYesNo(const char* kind, QWidget* parent, const QString& caption, const QString& text,
              QMessageBox::StandardButton defaultButton);

}  // namespace platform::ui
