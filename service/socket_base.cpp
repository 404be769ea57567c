/*
 * Shared life cycle of a listening server: Open binds through the derived CreateAndBind and keeps
 * the bound port and callback, StartThread runs the derived ThreadProc, and Stop raises the wake
 * signal to end that thread's wait, joins it and closes the listener. Open must come before
 * StartThread, which refuses without a listener or a wake signal.
 */
#include "service/socket_server.h"

#include <system_error>

#include "platform/net/sockets.h"

namespace service {

using platform::net::CloseSocket;

CSocketBase::CSocketBase() { wakeFd_ = platform::net::MakeWakeSignal(); }

CSocketBase::~CSocketBase() {
  CSocketBase::Stop();
  CloseSocket(wakeFd_);
}

bool CSocketBase::Open(int port, const std::string& address, SocketCallback callback, void* user) {
  CloseSocket(listenFd_);
  int fd = -1;
  if (!CreateAndBind(port, address, fd)) return false;
  int bound = platform::net::BoundPort(fd);
  // A bound port of 0 counts as failure: the new socket is closed and nothing is kept.
  if (bound == 0) {
    CloseSocket(fd);
    return false;
  }
  listenFd_ = fd;
  port_ = bound;
  callback_ = callback;
  user_ = user;
  return true;
}

int CSocketBase::CallCallback(int event, int error, const char* data, int length) {
  return callback_ ? callback_(event, error, data, length, user_) : 0;
}

bool CSocketBase::StartThread() {
  if (thread_.joinable() || wakeFd_ < 0 || listenFd_ < 0) return false;
  // Cleared first, so a flag left by an earlier Stop does not end the new thread at once.
  stop_.store(false, std::memory_order_release);
  try {
    thread_ = std::thread([this] { ThreadProc(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CSocketBase::Stop() {
  stop_.store(true, std::memory_order_release);
  if (wakeFd_ >= 0) platform::net::RaiseWakeSignal(wakeFd_);
  bool wasRunning = thread_.joinable();
  if (wasRunning) thread_.join();
  CloseSocket(listenFd_);
  // Reported only when a thread was joined, so a second Stop sends no second event.
  if (wasRunning) CallCallback(kEventStopped, 0, nullptr, 0);
}

}  // namespace service
