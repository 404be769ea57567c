#pragma once
// What the main window is made of besides its own frame: the certificate manager's calls, the
// pages, the tray, the device notices, the update check, the dialogs its menus open. The program
// gives the real ones (program_parts.h); tests give stand-ins.
#include <functional>
#include <memory>
#include <string>

#include "manager/app/device_notifier.h"
#include "manager/app/tray.h"
#include "manager/certpages/cert_manager.h"

class QString;
class QWidget;

namespace ketravo {

// The three pages, made as children of the frame the window gives them.
class IPages {
 public:
  enum Page { kUsbKey = 0, kStore = 1, kCheck = 2 };
  virtual ~IPages() = default;
  virtual QWidget* page(Page which) = 0;
  // The USB-key page's tree and detail list, rebuilt from the manager's device list.
  virtual void RefreshDevTree() = 0;
  virtual void RefreshCertDetail() = 0;
  // The store page's list, rebuilt from the manager's store list.
  virtual void RefreshIECertList() = 0;
};

// The update check at start-up (it waits, then asks only when there is a new version).
class IStartupUpdateCheck {
 public:
  virtual ~IStartupUpdateCheck() = default;
  // From now on the start-up check stays silent (the user opened the update dialog).
  virtual void UpdateDialogOpened() = 0;
  // Ends the wait or the download and joins what runs; nothing is asked afterwards.
  virtual void Stop() = 0;
};

struct WindowParts {
  // The certificate manager: the window has it read devices and store on a worker thread, the
  // pages ask it on the GUI thread in between.
  std::unique_ptr<CertManager> manager;
  // Makes the pages inside `frame`; they borrow the manager.
  std::function<std::unique_ptr<IPages>(QWidget* frame, CertManager& manager)> makePages;
  std::unique_ptr<ITray> tray;               // none: the desktop has no tray
  std::unique_ptr<IDeviceNotifier> devices;  // none: no device notices
  // Starts the update check of start-up when the settings ask for it; none when they do not.
  std::function<std::unique_ptr<IStartupUpdateCheck>()> startUpdateCheck;

  // The dialogs and the site the menus open, modally over `parent`.
  std::function<void(QWidget* parent)> openSettings;
  std::function<void(QWidget* parent)> openUpdateCheck;
  std::function<void()> openMakerSite;
  // Shows a message to the user without holding up the caller (a message box).
  std::function<void(const QString& text)> showMessage;
  // Ends the program's event loop; the window is shut down after it returns.
  std::function<void()> quit;

  int servicePort = 26748;     // 0: any free port (tests)
  int removalPort = 63231;     // where "devmove" goes on 127.0.0.1
  int deviceSettleMs = 100;    // wait after a device notice before asking the manager
  int slowListingMs = 15000;   // the user is told when the manager's work takes longer
};

}  // namespace ketravo
