#pragma once
// CSetDlg: the settings dialog. Two boxes, start at login and check for updates at start-up,
// showing what is stored; OK stores both, Cancel nothing.
#include <QDialog>

#include "manager/look/icon_button.h"
#include "manager/system/sys_helper.h"

class QCheckBox;

namespace ketravo {

class CSetDlg : public QDialog {
 public:
  explicit CSetDlg(QWidget* parent = nullptr, const CSysHelper& helper = CSysHelper::GetInstance());

  void accept() override;

 private:
  const CSysHelper& helper_;
  QCheckBox* autoRun_;
  QCheckBox* autoUpdate_;
  look::IconButton* ok_;
  look::IconButton* cancel_;
};

}  // namespace ketravo
