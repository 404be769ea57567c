#pragma once
// What the main window is made of besides its own frame: the controller's parts, the pages, the
// tray, the dialogs its menus open. The program gives the real ones (program_parts.h); tests give
// stand-ins.
#include <functional>
#include <memory>
#include <string>

#include "manager/app/tray.h"
#include "manager/certpages/cert_manager.h"
#include "manager/controller/program.h"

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

// The window's own parts.
struct WindowOwnParts {
  // Makes the pages inside `frame`; they borrow the manager.
  std::function<std::unique_ptr<IPages>(QWidget* frame, CertManager& manager)> makePages;
  std::unique_ptr<ITray> tray;  // none: the desktop has no tray

  // The dialogs and the site the menus open, modally over `parent`.
  std::function<void(QWidget* parent)> openSettings;
  std::function<void(QWidget* parent)> openUpdateCheck;
  std::function<void()> openMakerSite;
};

// The controller's parts, which the window hands to its controller, and the window's own.
struct WindowParts {
  ProgramParts program;
  WindowOwnParts window;
};

}  // namespace ketravo
