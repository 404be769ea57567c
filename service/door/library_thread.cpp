/*
 * Runs the library's requests on a thread of their own: the server thread hands over one job under
 * the mutex, Loop runs it through serve_, then queues its answer, or none, for TakeReplies before
 * calling replied_.
 */
#include "service/door/library_thread.h"

namespace service {
namespace {

// Pre-incremented from 0, so job numbers start at 1 and never equal left_'s initial 0.
std::atomic<uint64_t> lastJob{0};

}  // namespace

// thread_ is declared last, so every other member is built before Loop starts.
LibraryThread::LibraryThread(std::function<void(const Job&)> serve, std::function<void()> replied)
    : serve_(std::move(serve)), replied_(std::move(replied)), thread_([this] { Loop(); }) {}

LibraryThread::~LibraryThread() { Stop(); }

uint64_t LibraryThread::Hand(uint64_t connection, std::string message, std::optional<std::string> origin) {
  uint64_t number = ++lastJob;
  {
    std::lock_guard lock(mutex_);
    job_ = Job{connection, number, std::move(message), std::move(origin)};
  }
  changed_.notify_all();
  return number;
}

std::vector<LibraryThread::Reply> LibraryThread::TakeReplies() {
  std::vector<Reply> replies;
  std::lock_guard lock(mutex_);
  replies.swap(replies_);
  return replies;
}

void LibraryThread::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool LibraryThread::Answer(std::string utf8) {
  if (!serving_ || answer_) return false;
  answer_ = std::move(utf8);
  return true;
}

void LibraryThread::Loop() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || job_; });
      // stop_ wins over a pending job, which is then dropped unrun.
      if (stop_) return;
      current_ = std::move(*job_);
      job_.reset();
    }
    answer_.reset();
    serving_ = true;
    serve_(current_);
    serving_ = false;
    {
      std::lock_guard lock(mutex_);
      replies_.push_back({current_.connection, std::move(answer_)});
    }
    replied_();
  }
}

}  // namespace service
