/*
 * Builds the two PIN dialogs from hidden-text edits and a shared OK/Cancel pair, and checks a PIN
 * change before that dialog may close. VerifyPinDialog enables OK only once something is typed.
 * ChangePinDialog overrides accept so that Check runs first and its failure text stays in the
 * message line. Lengths are measured in CP936 bytes, and the copies of PINs that these functions
 * make are wiped or cleansed after use.
 */
#include "manager/certpages/pin_dialogs.h"

#include <QLabel>
#include <QLineEdit>

#include <openssl/crypto.h>

#include "manager/look/icon_button.h"
#include "manager/look/look.h"
#include "platform/ui/screen_text.h"

namespace ketravo {
namespace {

constexpr Qt::WindowFlags kFlags =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

QLineEdit* AddPinEdit(QWidget* parent, const char* name, int controlId, int x, int y, int width, int height) {
  auto* edit = new QLineEdit(parent);
  edit->setEchoMode(QLineEdit::Password);
  // With no context menu, the edit offers no copy or paste menu for the PIN.
  edit->setContextMenuPolicy(Qt::NoContextMenu);
  look::Name(edit, name, controlId);
  look::Place(edit, x, y, width, height);
  return edit;
}

// OK and Cancel, pictures without a border; OK the default button.
std::pair<look::IconButton*, look::IconButton*> AddButtons(QDialog* dialog, int okX, int cancelX, int y, int height) {
  auto* ok = look::AddIconButton(dialog, "ok", 1, look::Glyph::Ok, QStringLiteral("确定"), okX, y, 53, height);
  ok->setDefault(true);
  auto* cancel =
      look::AddIconButton(dialog, "cancel", 2, look::Glyph::Cancel, QStringLiteral("取消"), cancelX, y, 53, height);
  // With autoDefault off, Cancel does not become the default when it has focus, so Enter still
  // goes to OK.
  cancel->setAutoDefault(false);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return {ok, cancel};
}

// The length of a PIN in bytes of CP936: a double-byte character counts twice.
size_t GbkLength(const QString& pin) {
  std::string gbk = platform::ui::ToGbk(pin);
  size_t length = gbk.size();
  // The converted copy is cleansed before returning, so only the count leaves the function; for
  // "ab中" the result is 2 + 2 = 4.
  OPENSSL_cleanse(gbk.data(), gbk.size());
  return length;
}

void Clear(QLineEdit* edit) {
  // The text is copied out and wiped before the edit is cleared, so the copy this function holds
  // does not keep the PIN.
  QString text = edit->text();
  platform::ui::Wipe(text);
  edit->clear();
}

}  // namespace

VerifyPinDialog::VerifyPinDialog(QWidget* parent) : QDialog(parent, kFlags) {
  setWindowTitle(QStringLiteral("密码校验"));
  look::SetUpBlueWindow(this, 203, 79);
  look::AddLabel(this, QStringLiteral("请输入密码："), Qt::white, 19, 22, 49, 8);
  pin_ = AddPinEdit(this, "pin", 1002, 72, 19, 112, 14);
  ok_ = AddButtons(this, 46, 104, 44, 13).first;
  ok_->setEnabled(false);
  // OK follows the edit: it is disabled while the edit is empty and enabled once a character is
  // typed.
  connect(pin_, &QLineEdit::textChanged, this, [this](const QString& text) { ok_->setEnabled(!text.isEmpty()); });
  pin_->setFocus();
}

// The edit is emptied when the dialog goes, so its text does not outlive it.
VerifyPinDialog::~VerifyPinDialog() { Clear(pin_); }

QString VerifyPinDialog::pin() const { return pin_->text(); }

ChangePinDialog::ChangePinDialog(QWidget* parent) : QDialog(parent, kFlags) {
  setWindowTitle(QStringLiteral("密码修改"));
  look::SetUpBlueWindow(this, 237, 125, look::ShellDlgFont(8));
  look::AddLabel(this, QStringLiteral("请输入旧密码："), Qt::white, 21, 24, 61, 8);
  old_ = AddPinEdit(this, "oldPin", 1002, 85, 21, 129, 14);
  look::AddLabel(this, QStringLiteral("请输入新密码："), Qt::white, 21, 45, 61, 8);
  new_ = AddPinEdit(this, "newPin", 1003, 85, 42, 129, 14);
  look::AddLabel(this, QStringLiteral("请确认新密码："), Qt::white, 21, 66, 61, 8);
  confirm_ = AddPinEdit(this, "confirmPin", 1004, 85, 63, 129, 14);
  AddButtons(this, 63, 121, 88, 12);
  message_ = look::AddMessageLine(this, Qt::white, 7, 108, 223, 8);
  old_->setFocus();
}

ChangePinDialog::~ChangePinDialog() {
  for (QLineEdit* edit : {old_, new_, confirm_}) Clear(edit);
}

QString ChangePinDialog::oldPin() const { return old_->text(); }
QString ChangePinDialog::newPin() const { return new_->text(); }

QString ChangePinDialog::Check(const QString& oldPin, const QString& newPin, const QString& confirmation) {
  // Characters are checked in all three PINs before any length, so an unusable character is
  // reported even in a PIN of the wrong length.
  for (const QString* pin : {&oldPin, &newPin, &confirmation}) {
    if (!platform::ui::IsGbkText(*pin)) return QStringLiteral("密码中含有无法使用的字符！");
  }
  for (const QString* pin : {&newPin, &confirmation}) {
    // Six ASCII digits pass; four Chinese characters count as 8 and pass, while five count as 10
    // and fail.
    size_t length = GbkLength(*pin);
    if (length < 6 || length > 8) return QStringLiteral("密码长度必须为6-8位！");
  }
  // Because the confirmation's length is tested first, a mismatched confirmation of the wrong
  // length reports the length rule rather than the mismatch.
  if (newPin != confirmation) return QStringLiteral("两次输入的新密码不相同！");
  if (newPin == oldPin) return QStringLiteral("输入的新密码和旧密码相同！");
  // An empty old PIN is reported only after the new PIN has passed every other rule.
  if (oldPin.isEmpty()) return QStringLiteral("请输入旧密码！");
  return {};
}

void ChangePinDialog::accept() {
  QString oldPin = old_->text(), newPin = new_->text(), confirmation = confirm_->text();
  QString failure = Check(oldPin, newPin, confirmation);
  // The local copies are wiped whether or not the check passed. The edits keep their text so the
  // user can correct it.
  for (QString* pin : {&oldPin, &newPin, &confirmation}) platform::ui::Wipe(*pin);
  // An empty failure clears any message from an earlier try before the dialog closes.
  message_->setText(failure);
  if (failure.isEmpty()) QDialog::accept();
}

}  // namespace ketravo
