#pragma once
// One running copy per user: a lock file held for the program's life, and a local socket on which
// a later start asks the running copy to show its window.
//
// The lock and the socket live in the user's runtime folder ($XDG_RUNTIME_DIR) when it is the
// user's alone (mode 0700), else in the data folder: in a folder others may write to, another
// account could hold the lock and answer on the socket. Both are the user's alone: a missing
// folder is made with mode 0700 (Ketravo's own data folder is also narrowed to it), the lock file
// has mode 0600 and the socket takes connections of the user only. A lock left by a crashed run
// (its process gone) is taken over; the socket file is replaced only while the lock is held, so a
// live copy's socket is never removed.
#include <functional>
#include <memory>

#include <QLockFile>
#include <QString>

class QLocalServer;

namespace ketravo {

class SingleInstance {
 public:
  enum class Outcome {
    First,        // this is the running copy: the lock is held and the socket listens
    OtherShown,   // another copy runs and was asked to show its window
    OtherSilent,  // another copy holds the lock but did not answer in time
    Failed,       // neither lock nor socket could be had: error() says why
  };

  // `folder` holds "ketravo.lock" and "ketravo.socket".
  explicit SingleInstance(QString folder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The runtime folder, else the data folder; empty when there is neither.
  static QString DefaultFolder();

  // Takes the lock, or asks the copy holding it to show itself (trying for about a second while
  // it is still starting).
  Outcome Start();

  // Called, on the thread that called Start, each time a later start asks to be shown.
  void OnShowRequested(std::function<void()> handler) { onShow_ = std::move(handler); }

  QString error() const { return error_; }
  QString socketPath() const;
  QString lockPath() const;

 private:
  bool Listen();
  bool AskToShow();
  void Serve();

  QString folder_;
  QLockFile lock_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> onShow_;
  QString error_;
};

}  // namespace ketravo
