#pragma once
// Ketravo's main window: a borderless window that holds the three pages, the tool buttons and
// their menu, the tray icon and its menu. It shows the controller (program.h), which runs the
// local signing service, the device notices, the manager's jobs and the exit.
//
// It is a plain window, not a dialog: Esc and Enter never end the program. Minimising and its own
// close button send it to the tray; with no tray minimising minimises it, and the close button asks
// whether to end the program. The program ends from the tray menu's "退出" (or a signal), which
// first closes the dialogs still open, then ends the event loop.
// Shutdown() then stops what runs, in order, before anything is destroyed.
#include <memory>

#include <QPoint>
#include <QWidget>

#include "manager/app/close_question.h"
#include "manager/app/window_parts.h"
#include "manager/controller/program.h"

class QLabel;
class QMenu;

namespace platform::ui {
class IconButton;
}

namespace ketravo {

class CKetravoDlg : public QWidget {
 public:
  explicit CKetravoDlg(WindowParts parts);
  ~CKetravoDlg() override;

  // Shows the window (or keeps it in the tray with `hidden`), lists devices and store once the
  // window is up, starts the update check and the service.
  void Start(bool hidden);

  // Brought back by the tray or by a later start of the program: shown, raised and activated, its
  // open dialogs above it.
  void ShowFromOutside();
  // Sends the window to the tray, or minimises it when there is no tray.
  void SendToTray();
  // The close button: to the tray; without a tray the user is asked whether to end the program.
  void CloseByUser();
  // "退出": closes open dialogs (the library's through the UI bridge), then ends the event loop.
  void RequestExit() { program_.RequestExit(); }
  // Stops what the controller runs and takes the icon out of the tray. Safe to call twice.
  void Shutdown();

  // Shows the page of button 1003, 1004 or 1005.
  void ShowPage(IPages::Page page);
  // Re-reads devices and store (on the manager's worker) and rebuilds both certificate pages.
  void Refresh() { program_.Refresh(); }
  // The balloon over the tray icon (CP936 text, cut to 255 bytes).
  void ShowBalloon(const std::string& ansiText);
  void ShowAbout();
  void OpenSettings();
  void OpenUpdateCheck();
  void OpenMakerSite();

  Program& program() { return program_; }
  bool serviceRunning() const { return program_.serviceRunning(); }
  bool managerLeftBehind() const { return program_.managerLeftBehind(); }
  int servicePort() const { return program_.servicePort(); }
  QMenu* trayMenu() const { return trayMenu_; }
  QMenu* buttonMenu() const { return buttonMenu_; }
  IPages* pages() const { return pages_.get(); }

  // The product name shown in the tray, the balloons and the About box.
  static const char* const kDisplayNameUtf8;
  static const char* const kVersionTextUtf8;
  // The UI bridge's name of the question the close button asks without a tray.
  static constexpr const char* kCloseQuestionKind = ketravo::kCloseQuestionKind;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildFrame();
  void BuildMenus();
  ProgramView View();
  bool CloseDialogs();

  // First: the pages borrow its manager and go before it.
  Program program_;
  WindowOwnParts parts_;  // the controller holds the rest
  std::unique_ptr<IPages> pages_;
  QWidget* pageFrame_ = nullptr;
  QLabel* version_ = nullptr;
  platform::ui::IconButton* pageButtons_[3] = {};
  QMenu* trayMenu_ = nullptr;
  QMenu* buttonMenu_ = nullptr;
  QPixmap background_;

  QPoint dragPoint_;
  bool dragging_ = false;
  bool askingToClose_ = false;
  bool trayRemoved_ = false;
  bool listingPending_ = true;  // devices and store are listed once the window is first painted
};

}  // namespace ketravo
