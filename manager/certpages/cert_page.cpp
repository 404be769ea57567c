/*
 * Sets up the shared blue page with its orange message line and remembers whether that line shows
 * a list problem. ShowListProblems clears only the text it put there, and any text SetMessage sets
 * drops that mark.
 */
#include "manager/certpages/cert_page.h"

#include <QKeyEvent>
#include <QLabel>

#include "manager/look/look.h"
#include "platform/ui/screen_text.h"

namespace ketravo {

CertPage::CertPage(CertManager& manager, int messageY, QWidget* parent) : QWidget(parent), manager_(manager) {
  look::SetUpBlueWindow(this, 397, 189);
  message_ = look::AddMessageLine(this, look::MessageOrange(), 1, messageY, 396, 8);
}

void CertPage::SetMessage(const QString& text) {
  message_->setText(text);
  // A text set here is a command's own message, so a later clean reading of a list must not wipe
  // it.
  problemShown_ = false;
}

void CertPage::ShowListProblems(const std::string& problems) {
  if (!problems.empty()) {
    SetMessage(platform::ui::FromGbk(problems));
    problemShown_ = true;
  } else if (problemShown_) {
    SetMessage(QString());
  }
}

void CertPage::keyPressEvent(QKeyEvent* event) {
  if (look::IsEscapeOrEnter(event->key())) {
    // Accepted here, the key goes no further to a parent window or a default button.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace ketravo
