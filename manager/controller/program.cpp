#include "manager/controller/program.h"

#include <cstdio>

#include <QThread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/net/sockets.h"
#include "platform/text.h"
#include "service/peer_policy.h"

namespace ketravo {
namespace {

// While a dialog that is being closed still runs, the end of the event loop waits this long and looks again.
constexpr int kExitRetryMs = 50;
// Work for the manager waits this long while a dialog runs.
constexpr int kPumpRetryMs = 200;
// The pages look disabled when the manager's work takes longer than this.
constexpr int kBusyLookMs = 300;
// At exit, a device library's call is waited for this long.
constexpr int kWorkerStopMs = 3000;

}  // namespace

Program::Program(ProgramParts parts) : parts_(std::move(parts)) {
  deviceTimer_.setSingleShot(true);
  connect(&deviceTimer_, &QTimer::timeout, this, [this] { Pump(); });
  if (parts_.devices) parts_.devices->OnChange([this](DeviceChange change) { OnDeviceChange(change); });
  busyLook_.setSingleShot(true);
  connect(&busyLook_, &QTimer::timeout, this, [this] {
    if (view_.lookBusy) view_.lookBusy(true);
  });
  slowNotice_.setSingleShot(true);
  connect(&slowNotice_, &QTimer::timeout, this, [this] {
    if (parts_.showMessage)
      parts_.showMessage(QString::fromUtf8("读取证书设备已超过 %1 秒仍未完成：证书设备的驱动程序可能没有响应。"
                                           "读取完成后页面即可使用。")
                             .arg(parts_.slowListingMs / 1000));
  });
}

Program::~Program() {
  Shutdown();
  if (managerLeftBehind_) {
    // Still in use by the hung call: handed to its thread on purpose, not a leak.
    [[maybe_unused]] auto* manager = parts_.manager.release();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(manager);
#endif
  }
}

void Program::Start() {
  // The level of the loop that "退出" ends: the one that runs this first event.
  mainLoopLevel_ = QThread::currentThread()->loopLevel() + 1;
  QTimer::singleShot(0, this, [this] { mainLoopLevel_ = QThread::currentThread()->loopLevel(); });
  if (parts_.startUpdateCheck) updateCheck_ = parts_.startUpdateCheck();
  // The service says on its thread that its file of origins is not obeyed; shown as the others.
  service::SetOriginsFileNotice([this](const std::string& text) {
    QMetaObject::invokeMethod(
        this,
        [this, text] {
          if (parts_.showMessage) parts_.showMessage(QString::fromStdString(text));
        },
        Qt::QueuedConnection);
  });
  StartService();
}

void Program::StartService() {
  if (view_.cancelLibraryDialogs) server_.SetCancelHook(view_.cancelLibraryDialogs);
  serviceRunning_ = server_.StartServer("127.0.0.1", parts_.servicePort, parts_.requests, &server_);
  if (serviceRunning_) {
    std::printf("ketravo: service on 127.0.0.1:%d\n", server_.Port());
  } else {
    const std::string& address = server_.ListenFailure();
    std::string holder = platform::net::AnotherAccountListens(address);
    std::fprintf(stderr, "ketravo: the local signing service cannot listen on %s%s%s\n", address.c_str(),
                 holder.empty() ? "" : ": ", holder.c_str());
    QString text = QString::fromUtf8("加密服务器创建失败") + QStringLiteral("\n\n") +
                   (holder.empty() ? QString::fromUtf8("无法在 %1 上监听（端口可能已被另一个程序占用），")
                                         .arg(QString::fromStdString(address))
                                   : QString::fromStdString(holder)) +
                   QString::fromUtf8("网页暂时无法通过本程序使用证书。");
    if (parts_.showMessage) parts_.showMessage(text);
  }
  std::fflush(stdout);
}

void Program::UpdateDialogOpened() {
  if (updateCheck_) updateCheck_->UpdateDialogOpened();
}

// Devices and store are read again on the manager's worker; the pages are rebuilt from the new
// lists once it is done.
void Program::Refresh() {
  refreshPending_ = true;
  Pump();
}

// Device notices that come close together are handled as one: one question to the manager, one
// balloon, one refresh, however fast a key is plugged in and out.
void Program::OnDeviceChange(DeviceChange change) {
  if (exiting_) return;
  pendingChanges_.push_back(change);
  if (!deviceTimer_.isActive()) deviceTimer_.start(parts_.deviceSettleMs);
}

bool Program::DialogRunning() const {
  return (view_.dialogOpen && view_.dialogOpen()) || QThread::currentThread()->loopLevel() > mainLoopLevel_;
}

// Starts what waits for the manager: device notices that have settled, then a refresh. One job at
// a time, and none while a dialog runs (a page's dialog may be about to call the manager).
void Program::Pump() {
  if (exiting_ || worker_.busy()) return;
  bool changes = !pendingChanges_.empty() && !deviceTimer_.isActive();
  if (!changes && !refreshPending_) return;
  if (DialogRunning()) {
    if (!pumpRetry_) {
      pumpRetry_ = true;
      QTimer::singleShot(kPumpRetryMs, this, [this] {
        pumpRetry_ = false;
        Pump();
      });
    }
    return;
  }
  if (changes) StartDeviceJob();
  else StartRefreshJob();
}

void Program::StartRefreshJob() {
  refreshPending_ = false;
  CertManager* manager = parts_.manager.get();
  BeginJob();
  worker_.Run(
      [manager] {
        manager->InvalidDev();
        manager->InvalidIECert();
      },
      [this] {
        EndJob();
        if (exiting_) return;
        if (view_.refreshPages) view_.refreshPages();
        Pump();
      });
}

void Program::StartDeviceJob() {
  struct Result {
    int isDev = 0;
    std::string prompt;
  };
  auto result = std::make_shared<Result>();
  std::vector<DeviceChange> changes;
  changes.swap(pendingChanges_);
  CertManager* manager = parts_.manager.get();
  BeginJob();
  worker_.Run(
      [manager, result] {
        result->isDev = manager->IsDev();
        if (result->isDev == 0) return;
        result->prompt = manager->GetPrompt();
        manager->InvalidIECert();
      },
      [this, result, changes] {
        EndJob();
        if (exiting_) return;
        if (result->isDev != 0) {
          for (DeviceChange change : changes) {
            if (change == DeviceChange::Removed) SendDeviceRemoved();
          }
          const char* headline = changes.back() == DeviceChange::Arrived ? "证书设备插入\r\n" : "证书设备拔出\r\n";
          if (view_.balloon) view_.balloon(platform::Gbk(headline) + result->prompt);
          if (view_.refreshPages) view_.refreshPages();
        }
        Pump();
      });
}

// While the manager works on its thread, the pages take no input (they would call the manager);
// after a moment they also look disabled.
void Program::BeginJob() {
  jobRunning_ = true;
  busyLook_.start(kBusyLookMs);
  slowNotice_.start(parts_.slowListingMs);
}

void Program::EndJob() {
  jobRunning_ = false;
  busyLook_.stop();
  slowNotice_.stop();
  if (view_.lookBusy) view_.lookBusy(false);
}

void Program::SendDeviceRemoved() {
  static const char kNotice[] = "devmove";
  removalSocket_.writeDatagram(kNotice, sizeof kNotice - 1, QHostAddress(QHostAddress::LocalHost),
                               static_cast<quint16>(parts_.removalPort));
}

void Program::RequestExit() {
  if (shutDown_) return;
  exiting_ = true;
  deviceTimer_.stop();
  pendingChanges_.clear();
  // The library's dialogs (certificate choice, PIN, the origin question) end as cancelled, and no
  // new one opens; a request that waits for one returns.
  if (view_.cancelLibraryDialogs) view_.cancelLibraryDialogs();
  FinishExit();
}

void Program::FinishExit() {
  // Dialogs of the window and its pages: each runs its own loop with a page's code under it, so
  // the program ends only once they have all closed.
  bool open = view_.closeDialogs && view_.closeDialogs();
  // A dialog just closed still has its loop, and the code that opened it, on the stack.
  if (open || DialogRunning()) {
    QTimer::singleShot(kExitRetryMs, this, [this] { FinishExit(); });
    return;
  }
  if (parts_.quit) parts_.quit();
}

void Program::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  exiting_ = true;
  deviceTimer_.stop();
  pendingChanges_.clear();
  parts_.devices.reset();
  if (updateCheck_) {
    updateCheck_->Stop();
    updateCheck_.reset();
  }
  removalSocket_.close();
  server_.Stop();  // cancels a dialog a request waits for, then joins the service's thread
  service::SetOriginsFileNotice(nullptr);
  serviceRunning_ = false;
  if (worker_.Stop(std::chrono::milliseconds(kWorkerStopMs))) {
    parts_.manager->DeleteAllCert();
  } else {
    // A device library that never returns: its thread keeps the manager, which is left to it.
    managerLeftBehind_ = true;
    std::fprintf(stderr, "ketravo: a device library did not return; the program ends without waiting for it\n");
  }
}

}  // namespace ketravo
