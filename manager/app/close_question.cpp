/*
 * Asks the close question through the UI bridge's ExecDialog, which gets the question's kind, a
 * factory that builds the message box and a reader that turns the finished box into the answer.
 */
#include "manager/app/close_question.h"

#include <QMessageBox>
#include <QPushButton>

#include "platform/ui/look.h"
#include "platform/ui/ui_bridge.h"

namespace ketravo {

std::optional<bool> AskToEndProgram() {
  return platform::ui::ExecDialog<bool>(
      kCloseQuestionKind,
      [] {
        auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QStringLiteral("Ketravo"),
                                                 QString::fromUtf8("关闭窗口将停止证书服务，是否退出？"));
        box->setFont(platform::ui::DialogFont());
        box->addButton(QString::fromUtf8("是"), QMessageBox::YesRole);
        QPushButton* no = box->addButton(QString::fromUtf8("否"), QMessageBox::NoRole);
        // 否 as default and Esc means a stray Enter or Esc keeps the program running.
        box->setDefaultButton(no);
        box->setEscapeButton(no);
        return box;
      },
      [](QDialog& dialog, int) {
        auto& box = static_cast<QMessageBox&>(dialog);
        // A box closed without a clicked button reads as false.
        return box.clickedButton() && box.buttonRole(box.clickedButton()) == QMessageBox::YesRole;
      });
}

}  // namespace ketravo
