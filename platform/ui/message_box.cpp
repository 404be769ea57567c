/*
 * Shows message boxes through ExecDialog<bool>. Each call passes a kind, a factory that builds the
 * box, and a reader that turns the closed box and its result code into a bool. ExecDialog's answer
 * is optional; AskYesNo reads an empty answer as No.
 */
#include "platform/ui/message_box.h"

#include "platform/ui/look.h"
#include "platform/ui/ui_bridge.h"

namespace platform::ui {

void ShowMessage(QWidget* parent, const QString& caption, const QString& text, QMessageBox::Icon icon) {
  ExecDialog<bool>(
      kMessageKind,
      [parent, caption, text, icon] {
        auto box = std::make_unique<QMessageBox>(icon, caption, text, QMessageBox::Ok, parent);
        box->setFont(DialogFont());
        // Plain text, so a message containing markup is shown literally.
        box->setTextFormat(Qt::PlainText);
        return box;
      },
      [](QDialog&, int) { return true; });
}

bool AskYesNo(const char* kind, QWidget* parent, const QString& caption, const QString& text,
              QMessageBox::StandardButton defaultButton) {
  std::optional<bool> yes = ExecDialog<bool>(
      kind,
      [parent, caption, text, defaultButton] {
        auto box = std::make_unique<QMessageBox>(QMessageBox::Question, caption, text,
                                                 QMessageBox::Yes | QMessageBox::No, parent);
        box->setWindowModality(Qt::ApplicationModal);  // before the flags: it would drop the one added
        box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
        box->setFont(DialogFont());
        box->setTextFormat(Qt::PlainText);
        box->setDefaultButton(defaultButton);
        // Escape answers No.
        box->setEscapeButton(QMessageBox::No);
        return box;
      },
      [](QDialog& dialog, int) {
        auto& box = static_cast<QMessageBox&>(dialog);
        // Anything but a click on Yes, including no click at all, counts as No.
        return box.clickedButton() == box.button(QMessageBox::Yes);
      });
  return yes.value_or(false);
}

}  // namespace platform::ui
