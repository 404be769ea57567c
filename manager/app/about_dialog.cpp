/*
 * Builds the About box in its constructor: a blue window with the program icon, three white labels
 * (product name with short version, version text, maker) and an OK button that accepts the dialog.
 */
#include "manager/app/about_dialog.h"

#include <QLabel>

#include "manager/app/main_window.h"
#include "manager/app/program_icon.h"
#include "manager/look/icon_button.h"
#include "manager/look/look.h"
#include "manager/system/product.h"

namespace ketravo {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8("关于"));
  setWindowIcon(ProgramIcon());
  look::SetUpBlueWindow(this, 170, 74, look::ShellDlgFont(9));

  auto* icon = new QLabel(this);
  look::Name(icon, "programIcon", -1);
  look::Place(icon, 11, 14, 21, 20);
  // The pixmap is cut to the label's size, so it must be taken after Place has sized the label.
  icon->setPixmap(ProgramIcon().pixmap(icon->size()));

  // Name, then "V", then the short version, with nothing between them.
  const QString productName =
      QString::fromUtf8(kProductNameUtf8) + QStringLiteral("V") + QString::fromUtf8(kShortVersion);
  QLabel* name = look::AddLabel(this, productName, Qt::white, 40, 14, 119, 8);
  look::Name(name, "productName", -1);
  QLabel* version = look::AddLabel(this, QString::fromUtf8(CKetravoDlg::kVersionTextUtf8), Qt::white, 40, 26, 119, 8);
  look::Name(version, "versionText", 1014);
  QLabel* maker = look::AddLabel(this, QString::fromUtf8("版权所有 (C) Velto"), Qt::white, 40, 38, 119, 8);
  look::Name(maker, "makerText", -1);

  auto* ok = new look::IconButton(this);
  look::Name(ok, "btnOk", 1);
  look::Place(ok, 113, 53, 50, 14);
  ok->setIcons(look::ButtonIcons(look::Glyph::Ok, QString::fromUtf8("确 定"), ok->size()));
  // Makes Enter press OK.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace ketravo
