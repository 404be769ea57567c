#include "service/ui/origin_prompt.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include "platform/text.h"
#include "platform/ui/look.h"
#include "platform/ui/ui_bridge.h"
#include "service/peer_policy.h"

namespace service {
namespace {

// The question box. Only its two buttons decide; Esc and the close box put the question off
// ("not now"), where a message box would take them for its refusing button.
class OriginQuestionBox : public QMessageBox {
 public:
  explicit OriginQuestionBox(const QString& text)
      : QMessageBox(QMessageBox::Question, QStringLiteral("Ketravo"), text) {
    setFont(platform::ui::DialogFont());
    allow_ = addButton(QString::fromUtf8(kAllowButtonUtf8), QMessageBox::AcceptRole);
    deny_ = addButton(QString::fromUtf8(kDenyButtonUtf8), QMessageBox::RejectRole);
    setDefaultButton(deny_);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    connect(this, &QMessageBox::buttonClicked, this, [this](QAbstractButton* button) { chosen_ = button; });
  }

  OriginAnswer Answer() const {
    if (chosen_ == allow_) return OriginAnswer::Allow;
    if (chosen_ == deny_) return OriginAnswer::Deny;
    return OriginAnswer::NotNow;
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) return reject();
    QMessageBox::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override { QDialog::closeEvent(event); }

 private:
  QPushButton* allow_ = nullptr;
  QPushButton* deny_ = nullptr;
  QAbstractButton* chosen_ = nullptr;
};

}  // namespace

void InstallOriginPrompt() {
  SetOriginAsker([](const std::string& question, std::function<void(OriginAnswer)> answered) {
    QString text = QString::fromUtf8(platform::GbkToUtf8(question));
    return platform::ui::OpenDialog(
        kOriginQuestionKind, [text] { return std::make_unique<OriginQuestionBox>(text); },
        [answered](QDialog* dialog, int) {
          answered(dialog ? static_cast<OriginQuestionBox*>(dialog)->Answer() : OriginAnswer::NotNow);
        });
  });
}

}  // namespace service
