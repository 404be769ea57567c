#include "platform/ui/message_box.h"

#include <QMessageBox>

#include "platform/ui/look.h"
#include "platform/ui/ui_bridge.h"

namespace platform::ui {

void ShowMessage(QWidget* parent, const QString& title, const QString& text) {
  ExecDialog<bool>(
      kMessageKind,
      [parent, title, text] {
        auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
        box->setFont(DialogFont());
        box->setTextFormat(Qt::PlainText);
        return box;
      },
      [](QDialog&, int) { return true; });
}

}  // namespace platform::ui
