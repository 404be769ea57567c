#pragma once
// CInputPinDlg: the PIN entry dialog. One password field of at most 16 characters; OK only from 6
// characters on, and only for text the code page holds (a character it lacks would reach the key as
// "?" and cost a retry).
#include <QDialog>

#include "platform/secret.h"

class QLineEdit;
class QPushButton;

namespace sablin::skf {

// The UI bridge's name for this dialog (for scripted answers in tests).
inline constexpr char kPinDialogKind[] = "pin";

class CInputPinDlg : public QDialog {
 public:
  static constexpr int kMaxLength = 16;
  static constexpr int kMinLength = 6;

  explicit CInputPinDlg(QWidget* parent = nullptr);
  ~CInputPinDlg() override;

  // The PIN as typed, in CP936; empty until the dialog was accepted.
  const platform::SecretString& Pin() const { return pin_; }

  void accept() override;

 private:
  void OnEnChangePin();
  bool Acceptable() const;

  QLineEdit* field_;
  QPushButton* ok_;
  QPushButton* cancel_;
  platform::SecretString pin_;
};

}  // namespace sablin::skf
