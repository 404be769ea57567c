#pragma once
// The PIN dialogs of the USB-key page: "密码校验" asks for a key's PIN, "密码修改" for the old PIN
// and a new one typed twice. They only collect and check text; the page takes it to the key.
// Every edit hides what is typed.
#include <QDialog>

#include "manager/look/icon_button.h"
#include "platform/secret.h"

class QLabel;
class QLineEdit;

namespace ketravo {

class VerifyPinDialog : public QDialog {
 public:
  explicit VerifyPinDialog(QWidget* parent = nullptr);
  ~VerifyPinDialog() override;

  // The PIN typed; OK stays disabled while the edit is empty, so it is never empty.
  QString pin() const;

 private:
  QLineEdit* pin_;
  look::IconButton* ok_;
};

class ChangePinDialog : public QDialog {
 public:
  explicit ChangePinDialog(QWidget* parent = nullptr);
  ~ChangePinDialog() override;

  QString oldPin() const;
  QString newPin() const;

  // OK: the PINs are checked in order, and the first failure is shown in the message line with
  // the dialog left open and the texts as typed: every character must have a CP936 form; the new
  // PIN and its confirmation 6 to 8 bytes of CP936 each; equal; unlike the old PIN; the old PIN
  // given.
  void accept() override;

  // The first failure of those checks; empty when the PINs may go to the key.
  static QString Check(const QString& oldPin, const QString& newPin, const QString& confirmation);

 private:
  QLineEdit* old_;
  QLineEdit* new_;
  QLineEdit* confirm_;
  QLabel* message_;
};

}  // namespace ketravo
