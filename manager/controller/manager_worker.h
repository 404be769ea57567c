#pragma once
// Runs the certificate manager's listing (the device libraries' calls) off the GUI thread, one job
// at a time, so that a slow or hung device library never freezes the window. The GUI thread makes
// no call of the manager while a job runs (the window holds the pages' input meanwhile).
#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace ketravo {

class ManagerWorker {
 public:
  // `context` lives on the GUI thread; `done` functions run there.
  explicit ManagerWorker(QObject* context);
  ~ManagerWorker();
  ManagerWorker(const ManagerWorker&) = delete;
  ManagerWorker& operator=(const ManagerWorker&) = delete;

  bool busy() const;
  // Runs `work` on a thread of its own, then `done` on the GUI thread. Only when not busy.
  void Run(std::function<void()> work, std::function<void()> done);
  // Waits up to `limit` for a running job. True when none runs any more; false when it still runs
  // (a device library that hangs): it is then left behind, and its `done` never runs.
  bool Stop(std::chrono::milliseconds limit);

 private:
  struct Shared;
  QObject* context_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace ketravo
