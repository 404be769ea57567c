#include "platform/ui/ui_bridge.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "platform/ui/look.h"
#include "platform/ui/qt_texts.h"
#include "platform/ui/screen_colormap.h"
#include "platform/ui/unasked_dialog.h"

namespace platform::ui {
namespace {

// One call waiting for the GUI thread.
struct Request {
  enum class State { Pending, Running, Done, Cancelled };
  State state = State::Pending;
  uint64_t group = 0;  // the caller's DialogGroup, 0 for none
};

// The innermost DialogGroup of this thread.
thread_local uint64_t currentGroup = 0;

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

  // At process exit, before the process's static objects go: cancels what waits, ends the own
  // application's event loop, and waits while its thread deletes the application and ends. So the
  // Qt objects made on that thread end there, in order, while Qt's globals still stand.
  void StopOwnApplication() {
    std::thread thread;
    {
      std::lock_guard lock(ownMutex_);
      if (!ownThread_.joinable() || std::this_thread::get_id() == ownThreadId_) return;
      thread = std::move(ownThread_);
      ownEnded_ = true;  // no other application is started after this one
    }
    CancelAll();  // from now on nothing new is posted to the application
    QMetaObject::invokeMethod(
        ownApp_.load(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    thread.join();
    ownApp_ = nullptr;
  }

  // Runs StopOwnApplication at exit before the destructors of the static objects made so far:
  // exit handlers run in the reverse order of their registration, and a task on the GUI thread
  // may have made Qt's globals (registered then) that must outlive the application. Asked again
  // after every task, which costs the exit list one small entry per dialog the user saw.
  void StopOwnApplicationBeforeStatics() {
    if (ownApp_.load()) std::atexit([] { Get().StopOwnApplication(); });
  }

  bool Run(std::function<void()> task) {
    QApplication* app = Application();
    if (!app) return false;
    if (OnGuiThread(app)) {
      if (Closing() || GroupCancelled(GroupHere())) return false;
      task();
      return !Closing();
    }
    return Await(app, [task = std::move(task)](const std::function<void()>& finish) {
      task();
      finish();
    });
  }

  // A dialog for ExecDialog. From another thread it runs without a loop of its own on the GUI
  // thread's stack: it ends, and its caller goes on, even while an event handler that it would
  // otherwise sit under still runs (one that waits for the library lock that caller holds).
  bool RunDialog(const std::string& kind, std::function<std::unique_ptr<QDialog>()> create,
                 std::function<void(QDialog&, int)> collect) {
    QApplication* app = Application();
    if (!app) return false;
    if (OnGuiThread(app)) {
      return Run([&] {
        std::unique_ptr<QDialog> dialog = create();
        if (!dialog) return;
        int result = Exec(kind, *dialog);
        collect(*dialog, result);
      });
    }
    return Await(app, [this, kind, create = std::move(create),
                       collect = std::move(collect)](const std::function<void()>& finish) {
      std::unique_ptr<QDialog> made = create();
      if (!made) return finish();
      QDialog* dialog = made.release();
      QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog, collect, finish](int result) {
        {
          std::lock_guard lock(mutex_);
          std::erase(openDialogs_, dialog);
          grouped_.erase(dialog);
        }
        ForgetBeside(*dialog);
        collect(*dialog, result);
        finish();
        dialog->deleteLater();
      });
      MakeUnaskedIfRequested(kind, *dialog);
      // Beside the owner's window; without an owner modal to the application, as exec() makes it.
      if (owner_ && !dialog->parentWidget()) {
        dialog->setWindowModality(Qt::NonModal);
        beside_.emplace_back(dialog);
      } else if (!owner_) {
        dialog->setWindowModality(Qt::ApplicationModal);
      }
      Opened(kind, *dialog);
      bool cancelled = Grouped(*dialog, GroupHere());
      // CancelAll, or the cancel of its group, may have come before it was counted.
      if (Closing() || cancelled) dialog->reject();
      else dialog->show();
    });
  }

  // From another thread: has `start` run on the GUI thread and waits until it calls `finish`
  // (true) or the bridge is cancelled (false).
  bool Await(QApplication* app, std::function<void(const std::function<void()>& finish)> start) {
    auto request = std::make_shared<Request>();
    request->group = currentGroup;
    std::unique_lock lock(mutex_);
    if (closing_ || GroupCancelledLocked(request->group)) return false;
    waiting_.push_back(request);
    // Posted under the lock: once CancelAll has closed the bridge, the application may go.
    QMetaObject::invokeMethod(
        app,
        [this, request, start = std::move(start)] {
          {
            std::lock_guard running(mutex_);
            if (request->state != Request::State::Pending) return;
            request->state = Request::State::Running;
          }
          uint64_t outer = runningGroup_;
          runningGroup_ = request->group;
          {
            ServingOtherThread serving(*this, true);
            start([this, request] {
              std::lock_guard done(mutex_);
              if (request->state == Request::State::Running) request->state = Request::State::Done;
              changed_.notify_all();
            });
          }
          runningGroup_ = outer;
        },
        Qt::QueuedConnection);
    changed_.wait(
        lock, [&] { return request->state == Request::State::Done || request->state == Request::State::Cancelled; });
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), request));
    bool done = request->state == Request::State::Done;
    lock.unlock();
    StopOwnApplicationBeforeStatics();  // cancelled too: the dialog may have made Qt's statics
    return done;
  }

  // Counts `dialog` among the open ones (so that CancelAll rejects it) and has the kind's scripted
  // answerer, if any, drive it once it is shown.
  void Opened(const std::string& kind, QDialog& dialog) {
    Answerer answerer;
    {
      std::lock_guard lock(mutex_);
      auto it = answerers_.find(kind);
      if (it != answerers_.end()) answerer = it->second;
      openDialogs_.push_back(&dialog);
    }
    if (answerer) QTimer::singleShot(0, &dialog, [&dialog, answerer] { answerer(dialog); });
  }

  int Exec(const std::string& kind, QDialog& dialog) {
    // Asked for by another thread, with no window of the program's under it: beside the owner.
    bool beside = owner_ && servingOtherThread_ && !dialog.parentWidget();
    MakeUnaskedIfRequested(kind, dialog);
    Opened(kind, dialog);
    bool cancelled = Grouped(dialog, GroupHere());
    bool lent = !beside && OpenOverOwner(dialog);
    int result = QDialog::Rejected;
    if (!Closing() && !cancelled) {
      // What runs on the GUI thread while it is open (the user's clicks on the program's windows,
      // the program's own dialogs) is the GUI thread's own, not the caller's nor its group's.
      ServingOtherThread own(*this, false);
      uint64_t group = std::exchange(runningGroup_, 0);
      result = beside ? RunBeside(dialog) : dialog.exec();
      runningGroup_ = group;
    }
    if (lent) dialog.setParent(nullptr, dialog.windowFlags());
    std::lock_guard lock(mutex_);
    openDialogs_.erase(std::find(openDialogs_.begin(), openDialogs_.end(), &dialog));
    grouped_.erase(&dialog);
    return result;
  }

  void SetOwner(QWidget* owner) { owner_ = owner; }

  std::vector<QDialog*> Beside() {
    std::vector<QDialog*> open;
    for (const QPointer<QDialog>& dialog : beside_) {
      if (dialog && dialog->isVisible()) open.push_back(dialog);
    }
    return open;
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
      QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog, finished](int result) {
        {
          std::lock_guard lock(mutex_);
          std::erase(openDialogs_, dialog);
          grouped_.erase(dialog);
        }
        ForgetBeside(*dialog);
        finished(dialog, result);
        dialog->deleteLater();
        StopOwnApplicationBeforeStatics();
      });
      handle->dialog = dialog;
      // Beside the program's window where it has one, else modal to the application.
      if (owner_) {
        dialog->setWindowModality(Qt::NonModal);
        beside_.emplace_back(dialog);
      } else {
        dialog->setWindowModality(Qt::ApplicationModal);
      }
      Opened(kind, *dialog);
      dialog->show();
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

  bool WaitOnGuiThread(const std::function<bool()>& taken) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || !OnGuiThread(app)) return false;
    {
      std::lock_guard lock(waitMutex_);
      ++guiWaiting_;
    }
    QTimer again;  // asks again now and then should a wake come between a refusal and the wait
    again.start(100);
    while (!taken()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    again.stop();
    // Under the lock: a waker that saw us waiting posts while the application surely stands.
    std::lock_guard lock(waitMutex_);
    --guiWaiting_;
    return true;
  }

  void WakeWaiting() {
    if (guiWaiting_.load() == 0) return;
    std::lock_guard lock(waitMutex_);
    if (guiWaiting_.load() == 0) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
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
    Reject(open);
  }

  void EnterGroup(uint64_t group) {
    std::lock_guard lock(mutex_);
    groups_[group] = false;
  }

  void LeaveGroup(uint64_t group) {
    std::lock_guard lock(mutex_);
    groups_.erase(group);
  }

  // The calls of a live group that wait return as cancelled, its open dialogs are rejected, and
  // it asks for no more.
  void CancelGroup(uint64_t group) {
    std::vector<QPointer<QDialog>> open;
    {
      std::lock_guard lock(mutex_);
      auto live = groups_.find(group);
      if (live == groups_.end()) return;
      live->second = true;
      for (auto& request : waiting_) {
        if (request->group == group &&
            (request->state == Request::State::Pending || request->state == Request::State::Running))
          request->state = Request::State::Cancelled;
      }
      changed_.notify_all();
      for (const auto& [dialog, of] : grouped_)
        if (of == group) open.emplace_back(dialog);
    }
    Reject(open);
  }

  // Rejects `open` on the GUI thread.
  void Reject(const std::vector<QPointer<QDialog>>& open) {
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
  // Whether the GUI thread runs a task of another thread's, while this object lives.
  class ServingOtherThread {
   public:
    ServingOtherThread(Bridge& bridge, bool serving) : bridge_(bridge), was_(bridge.servingOtherThread_) {
      bridge_.servingOtherThread_ = serving;
    }
    ~ServingOtherThread() { bridge_.servingOtherThread_ = was_; }
    ServingOtherThread(const ServingOtherThread&) = delete;
    ServingOtherThread& operator=(const ServingOtherThread&) = delete;

   private:
    Bridge& bridge_;
    bool was_;
  };

  // Runs `dialog` to its end, modal to nothing: exec() would make it modal to the application.
  int RunBeside(QDialog& dialog) {
    dialog.setWindowModality(Qt::NonModal);
    beside_.emplace_back(&dialog);
    QEventLoop loop;
    int result = QDialog::Rejected;
    QObject::connect(&dialog, &QDialog::finished, &loop, [&loop, &result](int finished) {
      result = finished;
      loop.quit();
    });
    dialog.show();
    if (dialog.isVisible()) loop.exec(QEventLoop::DialogExec);
    ForgetBeside(dialog);
    return result;
  }

  // A dialog asked for by another thread (for a request the library serves), or opened over one,
  // comes up unasked.
  void MakeUnaskedIfRequested(const std::string& kind, QDialog& dialog) {
    auto* over = qobject_cast<QDialog*>(dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr);
    if (!servingOtherThread_ && !(over && IsUnasked(*over))) return;
    bool scripted;
    {
      std::lock_guard lock(mutex_);
      scripted = answerers_.count(kind) > 0;
    }
    MakeUnasked(dialog, scripted);
  }

  void ForgetBeside(QDialog& dialog) {
    std::erase_if(beside_, [&dialog](const QPointer<QDialog>& open) { return !open || open == &dialog; });
  }

  // Asked without QThread::currentThread() where we can: that would give a thread of the caller's
  // a Qt identity that lives as long as the thread.
  bool OnGuiThread(QApplication* app) {
    if (app == ownApp_.load()) return std::this_thread::get_id() == ownThreadId_;
    return QThread::currentThread() == app->thread();
  }

  // With an owner: modal to its window alone. A dialog without a parent is lent one for its run
  // (true); the caller still owns it.
  bool OpenOverOwner(QDialog& dialog) {
    if (!owner_) return false;
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.parentWidget()) return false;
    QWidget* over = QApplication::activeModalWidget();
    if (!over || over == &dialog) over = owner_;
    dialog.setParent(over, dialog.windowFlags());
    return true;
  }

  bool Closing() {
    std::lock_guard lock(mutex_);
    return closing_;
  }

  // On the GUI thread: the group of a dialog asked for there, that of the call it runs for.
  uint64_t GroupHere() const { return runningGroup_ ? runningGroup_ : currentGroup; }

  bool GroupCancelledLocked(uint64_t group) {
    auto live = groups_.find(group);
    return group != 0 && live != groups_.end() && live->second;
  }

  bool GroupCancelled(uint64_t group) {
    std::lock_guard lock(mutex_);
    return GroupCancelledLocked(group);
  }

  // Counts `dialog` among its group's; true when the group is cancelled already.
  bool Grouped(QDialog& dialog, uint64_t group) {
    std::lock_guard lock(mutex_);
    if (group != 0) grouped_[&dialog] = group;
    return GroupCancelledLocked(group);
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
    if (ownApp_.load() || ownEnded_ || !DisplayAvailable()) return false;
    std::promise<QApplication*> started;
    auto future = started.get_future();
    ownThread_ = std::thread([&started] {
      static int argc = 1;
      static char name[] = "Sablin";
      static char* argv[] = {name, nullptr};
      auto* app = new QApplication(argc, argv);
      app->setQuitOnLastWindowClosed(false);
      InstallQtChineseTexts();
      UseDefaultColormap();
      started.set_value(app);
      app->exec();
      // What was left for deletion goes first, then the application with its windows.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      delete app;
    });
    ownThreadId_ = ownThread_.get_id();
    ownApp_ = future.get();
    StopOwnApplicationBeforeStatics();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Request>> waiting_;
  std::vector<QDialog*> openDialogs_;
  std::map<std::string, Answerer> answerers_;
  std::map<uint64_t, bool> groups_;        // the live groups: cancelled or not
  std::map<QDialog*, uint64_t> grouped_;   // the open dialogs of groups
  uint64_t runningGroup_ = 0;              // GUI thread only: the group of the call it runs
  QPointer<QWidget> owner_;                // GUI thread only
  bool servingOtherThread_ = false;        // GUI thread only
  std::vector<QPointer<QDialog>> beside_;  // GUI thread only: open beside the owner, oldest first
  bool closing_ = false;
  QApplication* watchedApp_ = nullptr;

  std::mutex waitMutex_;
  std::atomic<int> guiWaiting_{0};  // WaitOnGuiThread calls running

  std::mutex ownMutex_;
  std::thread ownThread_;        // the own application's GUI thread, until StopOwnApplication
  bool ownEnded_ = false;        // StopOwnApplication ran
  std::thread::id ownThreadId_;  // set before ownApp_
  std::atomic<QApplication*> ownApp_{nullptr};
};

}  // namespace

bool RunOnGuiThread(std::function<void()> task) { return Bridge::Get().Run(std::move(task)); }

bool RunDialog(const std::string& kind, std::function<std::unique_ptr<QDialog>()> create,
               std::function<void(QDialog& dialog, int execResult)> collect) {
  return Bridge::Get().RunDialog(kind, std::move(create), std::move(collect));
}

int ExecOnGuiThread(const std::string& kind, QDialog& dialog) { return Bridge::Get().Exec(kind, dialog); }

void SetDialogOwner(QWidget* owner) { Bridge::Get().SetOwner(owner); }

std::vector<QDialog*> DialogsBesideOwner() { return Bridge::Get().Beside(); }

std::function<void()> OpenDialog(const std::string& kind, std::function<std::unique_ptr<QDialog>()> create,
                                 DialogFinished finished) {
  return Bridge::Get().Open(kind, std::move(create), std::move(finished));
}

bool WaitOnGuiThread(const std::function<bool()>& taken) { return Bridge::Get().WaitOnGuiThread(taken); }

void WakeGuiThreadWaiting() { Bridge::Get().WakeWaiting(); }

void SetScriptedAnswerer(const std::string& kind, Answerer answerer) {
  Bridge::Get().SetAnswerer(kind, std::move(answerer));
}

void CancelAllDialogs() { Bridge::Get().CancelAll(); }

void EndOwnGuiThread() {
  CancelAllDialogs();
  Bridge::Get().StopOwnApplication();
}

void ResetCancellationForTest() { Bridge::Get().ResetCancellation(); }

DialogGroup::DialogGroup(uint64_t id) : id_(id), outer_(currentGroup) {
  Bridge::Get().EnterGroup(id_);
  currentGroup = id_;
}

DialogGroup::~DialogGroup() {
  currentGroup = outer_;
  Bridge::Get().LeaveGroup(id_);
}

void CancelDialogGroup(uint64_t id) { Bridge::Get().CancelGroup(id); }

}  // namespace platform::ui
