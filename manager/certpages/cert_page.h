#pragma once
// What the two certificate pages share: the blue page of 397 x 189 dialog units, the certificate
// manager they borrow, the message line (orange) with what a list could not read, and the keys
// they swallow.
#include <string>

#include <QWidget>

#include "manager/certpages/cert_manager.h"

class QLabel;

namespace ketravo {

class CertPage : public QWidget {
 protected:
  // The message line lies at `messageY` dialog units.
  CertPage(CertManager& manager, int messageY, QWidget* parent);

  void SetMessage(const QString& text);
  // Shows what the last reading of a list could not read; when it read all, clears the line if it
  // showed such a text, else leaves the line as it is.
  void ShowListProblems(const std::string& problems);

  // Escape and Enter close no page and press no button.
  void keyPressEvent(QKeyEvent* event) override;

  CertManager& manager_;

 private:
  QLabel* message_;
  bool problemShown_ = false;
};

}  // namespace ketravo
