#pragma once
// Stand-ins for the main window's parts. They write to one event log, so that tests see the order
// of the calls across the manager, the pages and the tray.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QListWidget>
#include <QUdpSocket>
#include <QWidget>

#include "manager/app/main_window.h"
#include "manager/app/window_parts.h"
#include "tests/manager/certpages/fake_cert_manager.h"

namespace apptest {

// Written from the GUI thread and the manager's worker.
class EventLog {
 public:
  void Add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // The events since the last call.
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(events_);
    return taken;
  }
  int Count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The calls the window makes of the manager, logged; the pages' scripted manager does the rest.
class FakeManager : public pagetest::FakeCertManager {
 public:
  explicit FakeManager(EventLog& events) : log_(events) {}
  void InvalidDev() override { log_.Add("InvalidDev"); }
  void InvalidIECert() override { log_.Add("InvalidIECert"); }
  int IsDev() override {
    log_.Add("IsDev");
    std::unique_lock lock(gate_);
    opened_.wait(lock, [this] { return !held_; });
    ++returned;
    return isDev;
  }
  // A device library that does not return from IsDev until Release.
  void Hold() {
    std::lock_guard lock(gate_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(gate_);
    held_ = false;
    opened_.notify_all();
  }
  std::string GetPrompt() override {
    log_.Add("GetPrompt");
    return prompt;
  }
  void DeleteAllCert() override { log_.Add("DeleteAllCert"); }

  std::atomic<int> isDev = 1;
  std::atomic<int> returned = 0;  // IsDev calls that have returned
  std::string prompt;  // CP936

 private:
  EventLog& log_;
  std::mutex gate_;
  std::condition_variable opened_;
  bool held_ = false;
};

// Three pages; the USB-key page holds a list whose selection tests follow across page switches.
class FakePages : public ketravo::IPages {
 public:
  FakePages(QWidget* frame, EventLog& log) : log_(log) {
    const char* names[] = {"usbKeyPage", "storePage", "checkPage"};
    for (int i = 0; i < 3; ++i) {
      pages_[i] = new QWidget(frame);
      pages_[i]->setObjectName(names[i]);
      pages_[i]->setAutoFillBackground(true);
      QPalette palette = pages_[i]->palette();
      palette.setColor(QPalette::Window, QColor(90, 150, 191));
      pages_[i]->setPalette(palette);
    }
    keys = new QListWidget(pages_[kUsbKey]);
    keys->setObjectName("keyList");
    keys->addItems({"SoftKey-A", "SoftKey-B"});
    keys->setGeometry(10, 10, 200, 100);
  }
  QWidget* page(Page which) override { return pages_[which]; }
  void RefreshDevTree() override { log_.Add("RefreshDevTree"); }
  void RefreshCertDetail() override { log_.Add("RefreshCertDetail"); }
  void RefreshIECertList() override { log_.Add("RefreshIECertList"); }

  QListWidget* keys = nullptr;

 private:
  EventLog& log_;
  QWidget* pages_[3] = {};
};

class FakeTray : public ketravo::ITray {
 public:
  explicit FakeTray(EventLog& log) : log_(log) {}
  void Add(const QIcon& icon, const QString& toolTip, QMenu* contextMenu) override {
    log_.Add("tray added");
    shown = !icon.isNull();
    tip = toolTip;
    menu = contextMenu;
  }
  void ShowBalloon(const QString& title, const QString& text, int milliseconds) override {
    if (beforeBalloon) beforeBalloon();
    log_.Add("balloon");
    balloons.push_back({title, text, milliseconds});
  }
  void Remove() override {
    log_.Add("tray removed");
    shown = false;
  }
  void Activate() { Activated(); }

  struct Balloon {
    QString title, text;
    int milliseconds;
  };
  std::vector<Balloon> balloons;
  bool shown = false;
  QString tip;
  QMenu* menu = nullptr;
  std::function<void()> beforeBalloon;

 private:
  EventLog& log_;
};

class FakeDevices : public ketravo::IDeviceNotifier {
 public:
  void Send(ketravo::DeviceChange change) { Notify(change); }
};

// The datagrams that have come to `socket` since the last call.
inline std::vector<QByteArray> TakeDatagrams(QUdpSocket& socket) {
  std::vector<QByteArray> got;
  while (socket.hasPendingDatagrams()) {
    QByteArray datagram(static_cast<int>(socket.pendingDatagramSize()), '\0');
    socket.readDatagram(datagram.data(), datagram.size());
    got.push_back(datagram);
  }
  return got;
}

// Puts `part` into the window's `slot` and gives it back, for the test to keep.
template <typename Part, typename Slot>
Part* Put(std::unique_ptr<Slot>& slot, std::unique_ptr<Part> part) {
  Part* kept = part.get();
  slot = std::move(part);
  return kept;
}

}  // namespace apptest
