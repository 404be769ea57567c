/*
 * Shows a modal settings dialog whose two check boxes start from what is stored: the autostart
 * entry and the update switch read by IsAutoUpdateOn. OK writes both through the shared CSysHelper
 * before closing; Cancel and the close box only reject, so nothing is written.
 */
#include "manager/system/set_dlg.h"

#include <QCheckBox>

#include "manager/look/icon_button.h"
#include "manager/look/icons.h"
#include "manager/look/look.h"
#include "manager/system/update_check.h"

namespace ketravo {

CSetDlg::CSetDlg(QWidget* parent, const CSysHelper& helper)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      helper_(helper) {
  setWindowTitle(QStringLiteral("设置"));
  setModal(true);
  look::SetUpBlueWindow(this, 205, 75);

  autoRun_ = new QCheckBox(QStringLiteral("开机自动启动"), this);
  look::Name(autoRun_, "autoRun", 1015);
  look::Place(autoRun_, 35, 18, 61, 10);
  autoUpdate_ = new QCheckBox(QStringLiteral("自动检查更新"), this);
  look::Name(autoUpdate_, "autoUpdate", 1016);
  look::Place(autoUpdate_, 109, 18, 61, 10);

  ok_ = look::AddIconButton(this, "ok", 1, look::Glyph::Ok, QStringLiteral("确 定"), 47, 43, 53, 13);
  // OK is the default button, so Enter stores the settings; Cancel is taken out of auto-default so
  // focusing it does not take Enter away from OK.
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &CSetDlg::accept);

  cancel_ = look::AddIconButton(this, "cancel", 2, look::Glyph::Cancel, QStringLiteral("取 消"), 106, 43, 53, 13);
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &CSetDlg::reject);

  // What is stored: the autostart entry, and "STATE" read as the start-up check reads it.
  autoRun_->setChecked(helper_.IsAutoRun());
  autoUpdate_->setChecked(IsAutoUpdateOn(helper_.Config()));
}

void CSetDlg::accept() {
  // The box always chooses between adding and removing, so an unchanged box rewrites the same
  // state.
  if (autoRun_->isChecked()) helper_.SetAutoRun();
  else helper_.DeleteAutoRun();
  // Failures are not reported: the next opening shows what was stored.
  (void)helper_.Config().WriteString("UPDATE", "STATE", autoUpdate_->isChecked() ? "1" : "0");
  QDialog::accept();
}

}  // namespace ketravo
