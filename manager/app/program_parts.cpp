#include "manager/app/program_parts.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>

#include "manager/look/look.h"
#include "service/shell_open.h"

namespace ketravo {
namespace {

// Until the certificate manager is built in: no devices, no store.
class NoManager : public IManagerCalls {
 public:
  void InvalidDev() override {}
  void InvalidIECert() override {}
  int IsDev() override { return 0; }
  std::string GetPrompt() override { return {}; }
  void DeleteAllCert() override {}
};

// Until the pages are built in: three blue pages.
class BlankPages : public IPages {
 public:
  explicit BlankPages(QWidget* frame) {
    for (QWidget*& page : pages_) {
      page = new QWidget(frame);
      look::SetUpBlueWindow(page, 397, 189);
    }
  }
  QWidget* page(Page which) override { return pages_[which]; }
  void RefreshDevTree() override {}
  void RefreshCertDetail() override {}
  void RefreshIECertList() override {}

 private:
  QWidget* pages_[3] = {};
};

}  // namespace

WindowParts MakeProgramParts() {
  WindowParts parts;
  parts.manager = std::make_unique<NoManager>();
  parts.makePages = [](QWidget* frame, IManagerCalls&) -> std::unique_ptr<IPages> {
    return std::make_unique<BlankPages>(frame);
  };
  parts.tray = MakeSystemTray();
  parts.devices = MakeUsbDeviceNotifier();
  parts.openMakerSite = [] { service::ShellOpen(kMakerSite); };
  parts.showMessage = [](const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ketravo"), text, QMessageBox::Ok);
    box->setFont(look::SongFont(9));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
  };
  parts.quit = [] { QCoreApplication::exit(0); };
  return parts;
}

}  // namespace ketravo
