#include "service/ui/origin_prompt.h"

#include <QMessageBox>
#include <QPushButton>

#include "platform/text.h"
#include "platform/ui/look.h"
#include "platform/ui/ui_bridge.h"
#include "service/peer_policy.h"

namespace service {

void InstallOriginPrompt() {
  SetOriginAsker([](const std::string& question) -> std::optional<bool> {
    QString text = QString::fromUtf8(platform::GbkToUtf8(question));
    return platform::ui::ExecDialog<bool>(
        kOriginQuestionKind,
        [text] {
          auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QStringLiteral("Ketravo"), text);
          box->setFont(platform::ui::DialogFont());
          box->addButton(QString::fromUtf8(kAllowButtonUtf8), QMessageBox::AcceptRole);
          QPushButton* deny = box->addButton(QString::fromUtf8(kDenyButtonUtf8), QMessageBox::RejectRole);
          box->setDefaultButton(deny);
          box->setEscapeButton(deny);
          box->setWindowFlag(Qt::WindowStaysOnTopHint);
          return box;
        },
        [](QDialog& dialog, int) {
          auto* clicked = static_cast<QMessageBox&>(dialog).clickedButton();
          return clicked && clicked->text() == QString::fromUtf8(kAllowButtonUtf8);
        });
  });
}

}  // namespace service
