#pragma once
// The tray icon with its menu and balloons. The window speaks to it through ITray so that tests
// can stand in for the desktop's tray.
#include <functional>
#include <memory>

#include <QIcon>
#include <QString>

class QMenu;
class QSystemTrayIcon;

namespace ketravo {

class ITray {
 public:
  virtual ~ITray() = default;
  // Puts the icon in the tray with its tooltip and its context menu (not owned).
  virtual void Add(const QIcon& icon, const QString& tip, QMenu* menu) = 0;
  // A balloon over the icon for `milliseconds`.
  virtual void ShowBalloon(const QString& title, const QString& text, int milliseconds) = 0;
  // Takes the icon out of the tray.
  virtual void Remove() = 0;
  // Called when the user activates the icon (a double click; a click on trays that send no
  // double clicks).
  void OnActivated(std::function<void()> handler) { onActivated_ = std::move(handler); }

 protected:
  void Activated() {
    if (onActivated_) onActivated_();
  }

 private:
  std::function<void()> onActivated_;
};

// The desktop's tray (QSystemTrayIcon); nothing when the desktop has none, for instance on the
// offscreen platform.
std::unique_ptr<ITray> MakeSystemTray();

}  // namespace ketravo
