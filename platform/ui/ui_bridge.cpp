#include "platform/ui/ui_bridge.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "platform/ui/look.h"

namespace platform::ui {
namespace {

// One call waiting for the GUI thread.
struct Request {
  enum class State { Pending, Running, Done, Cancelled };
  std::function<void()> task;
  State state = State::Pending;
};

// True when a local X display named by DISPLAY (":N" or ":N.S") accepts a connection.
bool LocalX11DisplayAnswers(const std::string& display) {
  std::string number = display.substr(1, display.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  std::string path = "/tmp/.X11-unix/X" + number;
  for (bool abstract : {false, true}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(fd);
    if (answers) return true;
  }
  return false;
}

}  // namespace

bool DisplayAvailable() {
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  if (!env("QT_QPA_PLATFORM").empty()) return true;
  if (!env("WAYLAND_DISPLAY").empty()) return true;
  std::string display = env("DISPLAY");
  if (display.empty()) return false;
  if (display[0] == ':') return LocalX11DisplayAnswers(display);
  return true;  // a remote display: left to Qt
}

namespace {

class Bridge {
 public:
  // Never destroyed: threads may still ask while the process ends.
  static Bridge& Get() {
    static Bridge* bridge = new Bridge;
    return *bridge;
  }

  // At process exit: cancels what waits and stops the own application's event loop, so that no
  // Qt code runs on its thread while the process's globals go. The application itself is left
  // alone (its thread parks): destroying it after other Qt globals are gone is not safe.
  void StopOwnApplication() {
    QApplication* app = ownApp_.load();
    if (!app) return;
    CancelAll();
    QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    std::unique_lock lock(ownMutex_);
    ownStopped_.wait(lock, [this] { return ownLoopEnded_; });
  }

  bool Run(std::function<void()> task) {
    QApplication* app = Application();
    if (!app) return false;
    if (OnGuiThread(app)) {
      if (Closing()) return false;
      task();
      return !Closing();
    }
    auto request = std::make_shared<Request>();
    request->task = std::move(task);
    {
      std::lock_guard lock(mutex_);
      if (closing_) return false;
      waiting_.push_back(request);
    }
    QMetaObject::invokeMethod(
        app,
        [this, request] {
          {
            std::lock_guard lock(mutex_);
            if (request->state != Request::State::Pending) return;
            request->state = Request::State::Running;
          }
          request->task();
          std::lock_guard lock(mutex_);
          if (request->state == Request::State::Running) request->state = Request::State::Done;
          changed_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return request->state == Request::State::Done || request->state == Request::State::Cancelled;
    });
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), request));
    return request->state == Request::State::Done;
  }

  int Exec(const std::string& kind, QDialog& dialog) {
    Answerer answerer;
    {
      std::lock_guard lock(mutex_);
      auto it = answerers_.find(kind);
      if (it != answerers_.end()) answerer = it->second;
      openDialogs_.push_back(&dialog);
    }
    if (answerer) QTimer::singleShot(0, &dialog, [&dialog, answerer] { answerer(dialog); });
    int result = Closing() ? QDialog::Rejected : dialog.exec();
    std::lock_guard lock(mutex_);
    openDialogs_.erase(std::find(openDialogs_.begin(), openDialogs_.end(), &dialog));
    return result;
  }

  std::function<void()> Open(const std::string& kind, std::function<std::unique_ptr<QDialog>()> create,
                             DialogFinished finished) {
    QApplication* app = Application();
    if (!app || Closing()) {
      finished(nullptr, QDialog::Rejected);
      return [] {};
    }
    // Touched on the GUI thread only.
    struct Handle {
      QPointer<QDialog> dialog;
      bool closed = false;
    };
    auto handle = std::make_shared<Handle>();
    auto show = [this, kind, create = std::move(create), finished = std::move(finished), handle] {
      std::unique_ptr<QDialog> made = handle->closed || Closing() ? nullptr : create();
      if (!made) return finished(nullptr, QDialog::Rejected);
      QDialog* dialog = made.release();
      Answerer answerer;
      {
        std::lock_guard lock(mutex_);
        auto it = answerers_.find(kind);
        if (it != answerers_.end()) answerer = it->second;
        openDialogs_.push_back(dialog);
      }
      QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog, finished](int result) {
        {
          std::lock_guard lock(mutex_);
          std::erase(openDialogs_, dialog);
        }
        finished(dialog, result);
        dialog->deleteLater();
      });
      handle->dialog = dialog;
      dialog->setWindowModality(Qt::ApplicationModal);
      dialog->show();
      if (answerer) QTimer::singleShot(0, dialog, [dialog, answerer] { answerer(*dialog); });
    };
    if (OnGuiThread(app)) show();
    else QMetaObject::invokeMethod(app, std::move(show), Qt::QueuedConnection);
    return [handle] {
      QCoreApplication* current = QCoreApplication::instance();
      if (!current) return;
      QMetaObject::invokeMethod(
          current,
          [handle] {
            handle->closed = true;
            if (handle->dialog && handle->dialog->isVisible()) handle->dialog->reject();
          },
          Qt::QueuedConnection);
    };
  }

  void SetAnswerer(const std::string& kind, Answerer answerer) {
    std::lock_guard lock(mutex_);
    if (answerer) answerers_[kind] = std::move(answerer);
    else answerers_.erase(kind);
  }

  void CancelAll() {
    std::vector<QPointer<QDialog>> open;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      for (auto& request : waiting_) {
        if (request->state == Request::State::Pending || request->state == Request::State::Running) {
          request->state = Request::State::Cancelled;
        }
      }
      changed_.notify_all();
      for (QDialog* dialog : openDialogs_) open.emplace_back(dialog);
    }
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (open.empty() || !app) return;
    auto reject = [open] {
      for (const auto& dialog : open) {
        if (dialog) dialog->reject();
      }
    };
    if (OnGuiThread(app)) reject();
    else QMetaObject::invokeMethod(app, reject, Qt::QueuedConnection);
  }

  void ResetCancellation() {
    std::lock_guard lock(mutex_);
    closing_ = false;
  }

 private:
  // Asked without QThread::currentThread() where we can: that would give a thread of the caller's
  // a Qt identity that lives as long as the thread.
  bool OnGuiThread(QApplication* app) {
    if (app == ownApp_.load()) return std::this_thread::get_id() == ownThreadId_;
    return QThread::currentThread() == app->thread();
  }

  bool Closing() {
    std::lock_guard lock(mutex_);
    return closing_;
  }

  // The process's widgets application, ours when it has none; null when there can be none.
  QApplication* Application() {
    InstallFontAliases();
    if (!QCoreApplication::instance() && !StartOwnApplication()) return nullptr;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return nullptr;
    std::lock_guard lock(mutex_);
    if (app != watchedApp_) {
      // A new application: watch its end, and begin with no cancellation of an earlier one.
      watchedApp_ = app;
      closing_ = false;
      QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] { CancelAll(); });
      QObject::connect(app, &QObject::destroyed, [this] {
        CancelAll();
        std::lock_guard ended(mutex_);
        watchedApp_ = nullptr;
      });
    }
    return app;
  }

  bool StartOwnApplication() {
    std::lock_guard lock(ownMutex_);
    if (QCoreApplication::instance()) return true;
    if (ownApp_.load() || !DisplayAvailable()) return false;
    std::promise<QApplication*> started;
    auto future = started.get_future();
    std::thread thread([this, &started] {
      static int argc = 1;
      static char name[] = "Sablin";
      static char* argv[] = {name, nullptr};
      auto* app = new QApplication(argc, argv);
      app->setQuitOnLastWindowClosed(false);
      started.set_value(app);
      app->exec();
      std::unique_lock parked(ownMutex_);
      ownLoopEnded_ = true;
      ownStopped_.notify_all();
      ownStopped_.wait(parked, [] { return false; });  // parked until the process ends
    });
    ownThreadId_ = thread.get_id();
    thread.detach();
    ownApp_ = future.get();
    std::atexit([] { Get().StopOwnApplication(); });
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Request>> waiting_;
  std::vector<QDialog*> openDialogs_;
  std::map<std::string, Answerer> answerers_;
  bool closing_ = false;
  QApplication* watchedApp_ = nullptr;

  std::mutex ownMutex_;
  std::condition_variable ownStopped_;
  bool ownLoopEnded_ = false;
  std::thread::id ownThreadId_;              // set before ownApp_
  std::atomic<QApplication*> ownApp_{nullptr};
};

}  // namespace

bool RunOnGuiThread(std::function<void()> task) { return Bridge::Get().Run(std::move(task)); }

int ExecOnGuiThread(const std::string& kind, QDialog& dialog) { return Bridge::Get().Exec(kind, dialog); }

std::function<void()> OpenDialog(const std::string& kind, std::function<std::unique_ptr<QDialog>()> create,
                                 DialogFinished finished) {
  return Bridge::Get().Open(kind, std::move(create), std::move(finished));
}

void SetScriptedAnswerer(const std::string& kind, Answerer answerer) {
  Bridge::Get().SetAnswerer(kind, std::move(answerer));
}

void CancelAllDialogs() { Bridge::Get().CancelAll(); }

void ResetCancellationForTest() { Bridge::Get().ResetCancellation(); }

}  // namespace platform::ui
