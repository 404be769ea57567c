/*
 * Runs one job at a time on a thread of its own. The job's thread and the GUI thread share a state
 * block guarded by a mutex. When the job ends, `done` is posted to the context object as a queued
 * call, unless Stop has marked the state abandoned. Stop waits for the job, then joins the thread
 * if the job has finished, or detaches it if it still runs.
 */
#include "manager/controller/manager_worker.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QObject>

namespace ketravo {

// What the job's thread and the GUI thread share; it outlives both.
struct ManagerWorker::Shared {
  std::mutex mutex;
  std::condition_variable finished;
  bool running = false;
  bool abandoned = false;  // the controller no longer waits: post nothing back
  std::thread thread;
};

ManagerWorker::ManagerWorker(QObject* context) : context_(context), shared_(std::make_shared<Shared>()) {}

ManagerWorker::~ManagerWorker() { Stop(std::chrono::milliseconds::zero()); }

bool ManagerWorker::busy() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

void ManagerWorker::Run(std::function<void()> work, std::function<void()> done) {
  std::lock_guard guard(shared_->mutex);
  if (shared_->running || shared_->abandoned) return;
  if (shared_->thread.joinable()) shared_->thread.join();  // the last job's thread has ended
  shared_->running = true;
  // The thread keeps its own reference to Shared, so a detached job can still lock it and update
  // it after the worker is gone.
  shared_->thread = std::thread([shared = shared_, context = context_, work = std::move(work), done = std::move(done)] {
    work();
    std::lock_guard finished(shared->mutex);
    shared->running = false;
    shared->finished.notify_all();
    if (!shared->abandoned) QMetaObject::invokeMethod(context, done, Qt::QueuedConnection);
  });
}

bool ManagerWorker::Stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  bool ended = shared_->finished.wait_for(lock, limit, [this] { return !shared_->running; });
  // This is set even when the job has ended, so any later Run returns at once and no `done` is
  // posted again.
  shared_->abandoned = true;
  // When no thread was started, or it has already been joined, there is nothing left to wait for.
  if (!shared_->thread.joinable()) return true;
  if (ended) {
    std::thread thread = std::move(shared_->thread);
    lock.unlock();
    thread.join();
    return true;
  }
  shared_->thread.detach();
  return false;
}

}  // namespace ketravo
