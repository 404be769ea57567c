/*
 * Builds and runs the PIN entry dialog. Every edit re-runs the same check that accept() applies,
 * so OK is enabled only for a PIN that passes it, and accept() keeps the PIN as a CP936 secret and
 * empties the field. AskForPin runs the dialog through the UI bridge and turns a cancel or an
 * empty result into nothing. Each temporary QString copy of the text is wiped once it has been
 * used.
 */
#include "signing/skf/input_pin_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>

#include <openssl/crypto.h>

#include "platform/text.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/look.h"
#include "platform/ui/screen_text.h"
#include "platform/ui/ui_bridge.h"
#include "signing/skf/pin_prompt.h"

namespace sablin::skf {

using platform::ui::Wipe;

CInputPinDlg::CInputPinDlg(QWidget* parent) : QDialog(parent, platform::ui::DialogFlags()) {
  using platform::ui::Glyph;
  platform::ui::SetUpDialog(*this, QStringLiteral("PIN码输入"), 233, 89);
  const auto place = platform::ui::PlaceInDialogUnits;
  QPalette palette = this->palette();
  palette.setBrush(QPalette::Window, QBrush(platform::ui::BlueBackground(size())));
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  setAutoFillBackground(true);

  auto* label = new QLabel(QStringLiteral("口令："), this);
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->setStyleSheet(QStringLiteral("color: rgb(255, 255, 255); background: transparent;"));
  place(label, 42, 27, 25, 8);

  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("pin"));
  field_->setEchoMode(QLineEdit::Password);
  field_->setMaxLength(kMaxLength);
  field_->setContextMenuPolicy(Qt::NoContextMenu);
  place(field_, 70, 24, 122, 14);

  ok_ = new platform::ui::IconButton(QStringLiteral("确定"), Glyph::Ok, this);
  ok_->setObjectName(QStringLiteral("ok"));
  ok_->setDefault(true);
  // Starts disabled because the empty field fails the check; OnEnChangePin enables it once the
  // text passes.
  ok_->setEnabled(false);
  place(ok_, 59, 51, 50, 14);
  cancel_ = new platform::ui::IconButton(QStringLiteral("取消"), Glyph::Cancel, this);
  cancel_->setObjectName(QStringLiteral("cancel"));
  // Without this, Cancel would become the default button whenever it had focus, and Enter would
  // cancel instead of confirming.
  cancel_->setAutoDefault(false);
  place(cancel_, 123, 51, 50, 14);

  connect(field_, &QLineEdit::textChanged, this, &CInputPinDlg::OnEnChangePin);
  connect(ok_, &QPushButton::clicked, this, &CInputPinDlg::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  field_->setFocus();
}

CInputPinDlg::~CInputPinDlg() { field_->clear(); }

bool CInputPinDlg::Acceptable() const {
  QString text = field_->text();
  // Length is counted in QString units: "12345" is refused and "123456" accepted. A PIN holding a
  // character that GBK lacks is refused whatever its length.
  bool ok = text.size() >= kMinLength && text.size() <= kMaxLength && platform::ui::IsGbkText(text);
  Wipe(text);
  return ok;
}

void CInputPinDlg::OnEnChangePin() { ok_->setEnabled(Acceptable()); }

void CInputPinDlg::accept() {
  if (!Acceptable()) return;  // Enter with a short PIN, for one, does nothing
  QString text = field_->text();
  pin_ = platform::ui::SecretGbk(text);
  Wipe(text);
  field_->clear();
  QDialog::accept();
}

std::optional<platform::SecretString> AskForPin() {
  std::optional<platform::SecretString> pin = platform::ui::ExecDialog<platform::SecretString>(
      kPinDialogKind, [] { return std::make_unique<CInputPinDlg>(); },
      [](QDialog& dialog, int result) {
        // The factory makes a CInputPinDlg, so the cast holds. A rejected dialog yields an empty
        // secret, which AskForPin reports as no PIN.
        return result == QDialog::Accepted ? static_cast<CInputPinDlg&>(dialog).Pin() : platform::SecretString();
      });
  if (!pin || pin->empty()) return std::nullopt;
  return pin;
}

}  // namespace sablin::skf
