#pragma once
// Stand-ins for the controller's parts. They write to one event log, so that tests see the order
// of the calls across the manager and what the window would show.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QUdpSocket>

#include "manager/controller/device_notifier.h"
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

// The calls the controller makes of the manager, logged; the pages' scripted manager does the rest.
class FakeManager : public pagetest::FakeCertManager {
 public:
  explicit FakeManager(EventLog& events) : log_(events) {}
  void InvalidDev() override { log_.Add("InvalidDev"); }
  void InvalidIECert() override { log_.Add("InvalidIECert"); }
  int IsDev() override {
    log_.Add("IsDev");
    int answer;
    {
      std::unique_lock lock(gate_);
      opened_.wait(lock, [this] { return !held_; });
      answer = isDev;
    }
    // The call's last touch of this object: a test may delete it as soon as it sees the count.
    ++returned;
    return answer;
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
  std::atomic<int> returned = 0;  // IsDev calls that are done with this object
  std::string prompt;             // CP936

 private:
  EventLog& log_;
  std::mutex gate_;
  std::condition_variable opened_;
  bool held_ = false;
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

// Puts `part` into its `slot` among the parts and gives it back, for the test to keep.
template <typename Part, typename Slot>
Part* Put(std::unique_ptr<Slot>& slot, std::unique_ptr<Part> part) {
  Part* kept = part.get();
  slot = std::move(part);
  return kept;
}

}  // namespace apptest
