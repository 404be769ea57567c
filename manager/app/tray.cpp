/*
 * Puts the desktop's tray behind ITray through one QSystemTrayIcon and forwards its activations to
 * ITray's handler. MakeSystemTray gives no tray at all when the desktop has none, leaving the
 * window to minimise instead.
 */
#include "manager/app/tray.h"

#include <QSystemTrayIcon>

namespace ketravo {
namespace {

class SystemTray : public ITray {
 public:
  SystemTray() {
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_, [this](QSystemTrayIcon::ActivationReason reason) {
      // StatusNotifier trays often send no double click: a plain click shows the window too.
      if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) Activated();
    });
  }
  void Add(const QIcon& icon, const QString& tip, QMenu* menu) override {
    icon_.setIcon(icon);
    icon_.setToolTip(tip);
    icon_.setContextMenu(menu);
    icon_.show();
  }
  void ShowBalloon(const QString& title, const QString& text, int milliseconds) override {
    icon_.showMessage(title, text, QSystemTrayIcon::NoIcon, milliseconds);
  }
  void Remove() override {
    icon_.hide();
    // The menu is not owned by the icon; dropping it after hiding keeps the icon from holding a
    // pointer to a menu that may be destroyed.
    icon_.setContextMenu(nullptr);
  }

 private:
  QSystemTrayIcon icon_;
};

}  // namespace

std::unique_ptr<ITray> MakeSystemTray() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  return std::make_unique<SystemTray>();
}

}  // namespace ketravo
