#pragma once
// The library's thread beside the server's: one request at a time, handed over by the server
// thread, so that a dialog of the library never holds the sockets. The replies wait for the server
// thread to take them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace service {

class LibraryThread {
 public:
  struct Job {
    uint64_t connection;
    uint64_t number;  // unique in the process: it names the request's dialogs
    std::string message;
    std::optional<std::string> origin;
  };
  struct Reply {
    uint64_t connection;
    std::optional<std::string> utf8;  // none: the request was not answered
  };

  // Starts the thread: `serve` runs each job there (and may Answer it); `replied` is called there
  // once each reply waits to be taken.
  LibraryThread(std::function<void(const Job&)> serve, std::function<void()> replied);
  // Stop.
  ~LibraryThread();
  LibraryThread(const LibraryThread&) = delete;
  LibraryThread& operator=(const LibraryThread&) = delete;

  // Server thread. Hands over a job while none runs; returns its number.
  uint64_t Hand(uint64_t connection, std::string message, std::optional<std::string> origin);
  std::vector<Reply> TakeReplies();
  // The connection of job `number` has gone.
  void Left(uint64_t number) { left_.store(number); }
  // Lets the job that runs finish, then ends the thread.
  void Stop();

  // Library thread, while a job runs: the job (null when none runs), its answer (false when it
  // has one already), and whether its connection has gone.
  const Job* Serving() const { return serving_ ? &current_ : nullptr; }
  bool Answer(std::string utf8);
  bool ServingLeft() const { return serving_ && left_.load() == current_.number; }

 private:
  void Loop();

  std::function<void(const Job&)> serve_;
  std::function<void()> replied_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::optional<Job> job_;
  std::vector<Reply> replies_;
  std::atomic<uint64_t> left_{0};
  // The library thread's own.
  bool serving_ = false;
  Job current_;
  std::optional<std::string> answer_;
  std::thread thread_;
};

}  // namespace service
