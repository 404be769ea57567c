/*
 * Builds the real WindowParts: the libMorvane manager, the request handler, the pages, the desktop
 * tray, the USB device notifier, the start-up update check, the settings and update dialogs, the
 * maker's site, a warning box and the quit. ProgramPages connects the two certificate pages so a
 * store change made on one is shown on the other. StartupUpdate wraps the update check so Stop can
 * end it. Several parts are lambdas that the window and the controller call later.
 */
#include "manager/app/program_parts.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>

#include "manager/certpages/store_page.h"
#include "manager/certpages/ukey_page.h"
#include "manager/look/look.h"
#include "manager/system/check_dlg.h"
#include "manager/system/set_dlg.h"
#include "manager/system/update_dlg.h"
#include "platform/process/shell_open.h"
#include "platform/ui/ui_bridge.h"
#include "service/request_handler.h"

namespace ketravo {
namespace {

// The USB-key page and the store page over the manager, and the check page. A page's command that
// changes the store has the other page show it.
class ProgramPages : public IPages {
 public:
  ProgramPages(QWidget* frame, CertManager& manager)
      : ukey_(new UKeyPage(manager, frame)), store_(new StorePage(manager, frame)), check_(new CCheckDlg(frame)) {
    ukey_->setObjectName(QStringLiteral("usbKeyPage"));
    store_->setObjectName(QStringLiteral("storePage"));
    check_->setObjectName(QStringLiteral("checkPage"));
    // A store change from the USB-key page reloads the store list, and a deletion on the store
    // page makes the USB-key page rebuild its detail list, so both show the same store.
    QObject::connect(ukey_, &UKeyPage::storeChanged, store_, &StorePage::RefreshIECertList);
    QObject::connect(store_, &StorePage::certificateDeleted, ukey_, &UKeyPage::RefreshCertDetail);
  }
  QWidget* page(Page which) override {
    switch (which) {
      case kUsbKey: return ukey_;
      case kStore: return store_;
      case kCheck: return check_;
    }
    // Reached only with a value outside the enum, which has no page.
    return nullptr;
  }
  void RefreshDevTree() override { ukey_->RefreshDevTree(); }
  void RefreshCertDetail() override { ukey_->RefreshCertDetail(); }
  void RefreshIECertList() override { store_->RefreshIECertList(); }

 private:
  // Children of the frame, which owns them.
  UKeyPage* ukey_;
  StorePage* store_;
  CCheckDlg* check_;
};

// The start-up update check; destroying it ends its wait or its transfer and joins its thread.
class StartupUpdate : public IStartupUpdateCheck {
 public:
  explicit StartupUpdate(std::unique_ptr<CAutoUpdate> check) : check_(std::move(check)) {}
  void UpdateDialogOpened() override {
    if (check_) check_->DialogOpened();
  }
  // After Stop, UpdateDialogOpened finds check_ empty and does nothing, and a second Stop does
  // nothing either.
  void Stop() override { check_.reset(); }

 private:
  std::unique_ptr<CAutoUpdate> check_;
};

}  // namespace

WindowParts MakeProgramParts() {
  WindowParts parts;
  // The pages borrow this manager by reference, so it has to outlive them.
  parts.program.manager = MakeMorvaneCertManager();
  parts.program.requests = service::RequestHandler();
  parts.window.makePages = [](QWidget* frame, CertManager& manager) -> std::unique_ptr<IPages> {
    return std::make_unique<ProgramPages>(frame, manager);
  };
  parts.window.tray = MakeSystemTray();
  parts.program.devices = MakeUsbDeviceNotifier();
  parts.program.startUpdateCheck = []() -> std::unique_ptr<IStartupUpdateCheck> {
    std::unique_ptr<CAutoUpdate> check = CAutoUpdate::Start();
    if (!check) return nullptr;  // the configuration does not ask for it
    return std::make_unique<StartupUpdate>(std::move(check));
  };
  parts.window.openSettings = [](QWidget* parent) {
    CSetDlg dialog(parent);
    // The dialog lives in this call's frame; it runs under its kind name, which lets tests give a
    // scripted answer.
    platform::ui::ExecOnGuiThread(kSettingsKind, dialog);
  };
  parts.window.openUpdateCheck = [](QWidget* parent) {
    CCheckUpdateDlg dialog(parent);
    platform::ui::ExecOnGuiThread(kUpdateDialogKind, dialog);
  };
  parts.window.openMakerSite = [] { platform::ShellOpen(kMakerSite); };
  parts.program.showMessage = [](const QString& text) {
    // Non-modal and deleted when closed, so the caller does not wait and each message gets its own
    // box; plain text keeps markup in the message from being rendered.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ketravo"), text, QMessageBox::Ok);
    box->setFont(look::SongFont(9));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
  };
  // Ends the event loop with exit code 0.
  parts.program.quit = [] { QCoreApplication::exit(0); };
  return parts;
}

}  // namespace ketravo
