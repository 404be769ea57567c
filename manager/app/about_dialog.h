#pragma once
// The About box: the program's icon, name and version, and its maker, white on the page blue.
#include <QDialog>

namespace ketravo {

class CAboutDlg : public QDialog {
 public:
  // The dialog kind for the UI bridge's scripted answerers.
  static constexpr char kKind[] = "about";

  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace ketravo
