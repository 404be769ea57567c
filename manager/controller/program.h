#pragma once
// Ketravo's controller, without widgets: the local signing service's lifetime, the device notices,
// the certificate manager's jobs on its worker, the start-up update check and the exit. The main
// window shows it (ProgramView) and drives it.
//
// Exit: RequestExit cancels the library's dialogs, has the view close its own, and ends the event
// loop once no dialog's loop is left on the stack; Shutdown then stops what runs, in order, before
// anything is destroyed.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUdpSocket>

#include "manager/certpages/cert_manager.h"
#include "manager/controller/device_notifier.h"
#include "manager/controller/manager_worker.h"
#include "service/socket_server.h"

namespace ketravo {

// The update check at start-up (it waits, then asks only when there is a new version).
class IStartupUpdateCheck {
 public:
  virtual ~IStartupUpdateCheck() = default;
  // From now on the start-up check stays silent (the user opened the update dialog).
  virtual void UpdateDialogOpened() = 0;
  // Ends the wait or the download and joins what runs; nothing is asked afterwards.
  virtual void Stop() = 0;
};

// What the program runs; the program gives the real ones (manager/app/program_parts.h), tests
// stand-ins.
struct ProgramParts {
  // Answers the service's requests on the library's thread, and ends the dialogs of a request
  // whose page has gone: the request handler's (service::RequestHandler()), which brings the
  // library (whoever gives it links it). The service does not start without both.
  service::RequestCallbacks requests;
  // The certificate manager: devices and store are read on a worker thread, the pages ask it on the
  // GUI thread in between.
  std::unique_ptr<CertManager> manager;
  std::unique_ptr<IDeviceNotifier> devices;  // none: no device notices
  // Starts the update check of start-up when the settings ask for it; none when they do not.
  std::function<std::unique_ptr<IStartupUpdateCheck>()> startUpdateCheck;
  // Shows a message to the user without holding up the caller (a message box).
  std::function<void(const QString& text)> showMessage;
  // Ends the program's event loop; Shutdown follows once it has returned.
  std::function<void()> quit;

  int servicePort = 26748;    // 0: any free port (tests)
  int removalPort = 63231;    // where "devmove" goes on 127.0.0.1
  int deviceSettleMs = 100;   // wait after a device notice before asking the manager
  int slowListingMs = 15000;  // the user is told when the manager's work takes longer
};

// What the program asks of its window. Every member may be empty.
struct ProgramView {
  // Both certificate pages rebuilt from the manager's lists.
  std::function<void()> refreshPages;
  // The balloon over the tray icon (CP936 text).
  std::function<void(const std::string& ansiText)> balloon;
  // The manager's job has taken a while: the pages look disabled (true) or as usual (false).
  std::function<void(bool busy)> lookBusy;
  // Whether a dialog runs (a page's dialog may be about to call the manager).
  std::function<bool()> dialogOpen;
  // Closes the window's open dialogs as cancelled; true while one is still open.
  std::function<bool()> closeDialogs;
  // Cancels the library's dialogs and refuses new ones (the UI bridge's).
  std::function<void()> cancelLibraryDialogs;
};

class Program : public QObject {
 public:
  explicit Program(ProgramParts parts);
  ~Program() override;

  void SetView(ProgramView view) { view_ = std::move(view); }
  CertManager& manager() { return *parts_.manager; }

  // Starts the update check and the service (a message says when it cannot listen).
  void Start();
  // Re-reads devices and store (on the manager's worker), then has the pages rebuilt.
  void Refresh();
  // The user opened the update dialog: the start-up check stays silent.
  void UpdateDialogOpened();
  // "退出": the library's dialogs and the window's end as cancelled, then the event loop ends.
  void RequestExit();
  // Stops notices, timers, the update check and the service (its thread joined) and releases the
  // manager's certificates. Safe to call twice.
  void Shutdown();

  bool exiting() const { return exiting_; }
  // The manager's job runs: the pages must not call the manager meanwhile.
  bool jobRunning() const { return jobRunning_; }
  bool serviceRunning() const { return serviceRunning_; }
  int servicePort() const { return server_.Port(); }
  // Shutdown could not wait for a device library's call: the process must end without running
  // destructors that the call's thread might still need.
  bool managerLeftBehind() const { return managerLeftBehind_; }

 private:
  void OnDeviceChange(DeviceChange change);
  void Pump();
  void StartRefreshJob();
  void StartDeviceJob();
  void BeginJob();
  void EndJob();
  void SendDeviceRemoved();
  void FinishExit();
  void StartService();
  bool DialogRunning() const;

  ProgramParts parts_;
  ProgramView view_;

  QUdpSocket removalSocket_;
  std::vector<DeviceChange> pendingChanges_;
  QTimer deviceTimer_;
  ManagerWorker worker_{this};
  bool refreshPending_ = false;
  bool jobRunning_ = false;
  bool pumpRetry_ = false;
  bool managerLeftBehind_ = false;
  QTimer busyLook_;
  QTimer slowNotice_;

  std::unique_ptr<IStartupUpdateCheck> updateCheck_;
  service::CSocketTcpS server_;
  bool serviceRunning_ = false;
  bool exiting_ = false;
  bool shutDown_ = false;
  int mainLoopLevel_ = 1;
};

}  // namespace ketravo
