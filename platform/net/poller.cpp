/*
 * Wraps poll(2) around one vector of pollfd. A caller calls Clear, then Watch for each descriptor
 * and keeps the place it returns, then calls Wait once and reads each place back with At. A place
 * is an index into the vector, so it holds only until the next Clear.
 */
#include "platform/net/poller.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform::net {

struct Poller::Impl {
  std::vector<pollfd> fds;
};

Poller::Poller() : impl_(std::make_unique<Impl>()) {}
Poller::~Poller() = default;

void Poller::Clear() { impl_->fds.clear(); }

size_t Poller::Watch(int fd, bool read, bool write, bool endOfData) {
  short events = 0;
  if (read) events |= POLLIN;
  if (write) events |= POLLOUT;
  // POLLRDHUP is Linux's flag for the peer's shutdown of sending, and it is reported without
  // reading the socket.
  if (endOfData) events |= POLLRDHUP;
  impl_->fds.push_back({fd, events, 0});
  return impl_->fds.size() - 1;
}

IoStatus Poller::Wait(std::chrono::milliseconds timeout) {
  // Negative timeouts become 0, which means return at once, and anything over an hour is cut to
  // 3600000 ms so the cast to int cannot overflow.
  auto ms = static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, 3600000));
  if (::poll(impl_->fds.data(), impl_->fds.size(), ms) >= 0) return IoStatus::Done;
  if (errno == EINTR) return IoStatus::Interrupted;
  // After a failure other than EINTR, the results are cleared so that At reports nothing ready.
  for (pollfd& p : impl_->fds) p.revents = 0;
  return errno == ENOMEM ? IoStatus::OutOfDescriptors : IoStatus::Failed;
}

Poller::Ready Poller::At(size_t place) const {
  short revents = impl_->fds.at(place).revents;
  // POLLHUP and POLLERR come back whether or not they were asked for; POLLRDHUP comes back only
  // when Watch was given endOfData.
  return {(revents & POLLIN) != 0, (revents & POLLOUT) != 0, (revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0};
}

}  // namespace platform::net
