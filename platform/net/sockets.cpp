/*
 * Socket calls for a service that listens only on loopback addresses. It makes listeners, pairs an
 * IPv4 one with one on [::1] at the same port, and turns system results into IoStatus through
 * Result and Accept. When a listen fails, it asks ListenerOwner which account holds the address.
 * PeerIsThisUser compares a peer's owner from PeerOwner with the process's effective uid. The wake
 * signal is an eventfd whose readability a Poller can watch.
 */
#include "platform/net/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/net/peer_owner.h"

namespace platform::net {
namespace {

// Ports tried when any free one will do and [::1] is taken at the one the IPv4 address got.
constexpr int kPortAttempts = 16;

bool IsLoopback(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

// `address` (an IPv4 loopback address, or ::1) and `port` as a socket address; false for any other.
bool LoopbackAddress(const std::string& address, int port, sockaddr_storage& out, socklen_t& length) {
  // The storage is zeroed first so that every byte of the socket address not set below is 0.
  out = {};
  if (port < 0 || port > 65535) return false;
  auto& in = reinterpret_cast<sockaddr_in&>(out);
  if (::inet_pton(AF_INET, address.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof in;
    return IsLoopback(in.sin_addr);
  }
  auto& in6 = reinterpret_cast<sockaddr_in6&>(out);
  if (::inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof in6;
    return IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr);
  }
  return false;
}

// recv and send give a positive count of bytes, 0 when the peer has ended its data, or -1 with
// errno. The error is read before any other call can change it.
IoResult Result(ssize_t n) {
  if (n > 0) return {IoStatus::Done, static_cast<size_t>(n), 0};
  if (n == 0) return {IoStatus::Closed, 0, 0};
  int error = errno;
  if (error == EINTR) return {IoStatus::Interrupted, 0, error};
  if (error == EAGAIN || error == EWOULDBLOCK) return {IoStatus::WouldBlock, 0, error};
  return {IoStatus::Failed, 0, error};
}

}  // namespace

int ListenOnLoopback(const std::string& address, int port, int backlog) {
  sockaddr_storage local;
  socklen_t length = 0;
  if (!LoopbackAddress(address, port, local, length)) {
    errno = EINVAL;
    return -1;
  }
  // SOCK_NONBLOCK makes Accept return WouldBlock instead of waiting inside an event loop.
  int fd = ::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int one = 1;
  // Rebinding over connections in TIME_WAIT only; never SO_REUSEPORT. An IPv6 socket takes IPv6
  // alone: the IPv4 address has a socket of its own.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // IPV6_V6ONLY must be set before bind to take effect. errno is saved across CloseSocket so the
  // caller sees the error of the step that failed.
  if ((local.ss_family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0 || ::listen(fd, backlog) != 0) {
    int error = errno;
    CloseSocket(fd);
    errno = error;
    return -1;
  }
  return fd;
}

Listeners ListenOnBothLoopbacks(const std::string& address, int port, int backlog) {
  Listeners listeners;
  // The loop repeats only when port is 0 and [::1] is taken at the port the kernel gave IPv4. Each
  // round closes that IPv4 listener and binds a new one, which gets a fresh port.
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    listeners.ipv4 = ListenOnLoopback(address, port, backlog);
    if (listeners.ipv4 < 0) {
      listeners.failure = address + ":" + std::to_string(port);
      return listeners;
    }
    // With port 0 this is the port the kernel chose: if IPv4 is bound at 41234, the IPv6 attempt
    // is [::1]:41234.
    int bound = BoundPort(listeners.ipv4);
    listeners.ipv6 = ListenOnLoopback("::1", bound, backlog);
    if (listeners.ipv6 >= 0) return listeners;
    int error = errno;
    // These two errors mean the machine has no IPv6 loopback, so the IPv4 listener is kept alone.
    if (error == EADDRNOTAVAIL || error == EAFNOSUPPORT) {
      listeners.noIpv6 = true;
      return listeners;
    }
    // CloseSocket sets ipv4 to -1, so a return from here on has both listeners at -1.
    CloseSocket(listeners.ipv4);
    listeners.failure = "[::1]:" + std::to_string(bound);
    // Any free port will do: another one where [::1] is free too.
    if (port != 0 || error != EADDRINUSE) return listeners;
  }
  return listeners;
}

// The split is at the last colon because an IPv6 address holds colons of its own: "[::1]:26748"
// gives the address "::1" and the port 26748.
std::string AnotherAccountListens(const std::string& failure) {
  size_t colon = failure.rfind(':');
  if (colon == std::string::npos) return std::string();
  std::string address = failure.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  int port = 0;
  std::string_view digits = std::string_view(failure).substr(colon + 1);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::string();
  std::optional<uid_t> owner = ListenerOwner(address, port);
  // A listener of this user's own effective uid is no other account's.
  if (!owner || *owner == ::geteuid()) return std::string();
  std::string account = "uid " + std::to_string(*owner);
  passwd entry{}, *user = nullptr;
  char names[4096];
  // If the name lookup fails or does not fit the 4096-byte buffer, the message names the uid
  // alone.
  if (::getpwuid_r(*owner, &entry, names, sizeof names, &user) == 0 && user && user->pw_name)
    account = "用户 " + std::string(user->pw_name) + "，" + account;
  return failure + " 已被另一个账户（" + account + "）占用，该账户的程序可以回答网页的请求。";
}

int BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  if (bound.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
  return 0;
}

Accepted Accept(int listener) {
  // accept4 sets close-on-exec and non-blocking on the new descriptor in the same call.
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {IoStatus::Done, fd};
  }
  switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return {IoStatus::WouldBlock};
    // ECONNABORTED and EPROTO mean the connection went before it was taken; the listener still
    // works, so a retry is right.
    case EINTR:
    case ECONNABORTED:
    case EPROTO: return {IoStatus::Interrupted};
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return {IoStatus::OutOfDescriptors};
    default: return {IoStatus::Failed};
  }
}

// An empty optional equals no uid, so the result is false whenever neither source can say.
bool PeerIsThisUser(int fd) { return PeerOwner(fd) == ::geteuid(); }

IoResult Receive(int fd, char* buffer, size_t size) { return Result(::recv(fd, buffer, size, 0)); }

IoResult Send(int fd, const char* data, size_t size) {
  // MSG_NOSIGNAL turns a send to a gone peer into EPIPE, which becomes Failed, instead of SIGPIPE.
  // MSG_DONTWAIT keeps the call from waiting even on a blocking descriptor.
  IoResult result = Result(::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT));
  // Nothing sent of something is no end of data on a send.
  if (result.status == IoStatus::Closed) result.status = IoStatus::Failed;
  return result;
}

void ShutdownSending(int fd) { ::shutdown(fd, SHUT_WR); }

void CloseSocket(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void ResetSocket(int& fd) {
  if (fd < 0) return;
  // A linger of on with a zero time makes close send a reset and discard unsent data.
  linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  CloseSocket(fd);
}

// RaiseWakeSignal adds 1 to the eventfd's counter and ClearWakeSignal reads the whole counter,
// which sets it back to 0. Being non-blocking, a clear on a zero counter returns at once.
int MakeWakeSignal() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void RaiseWakeSignal(int fd) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void ClearWakeSignal(int fd) {
  uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

}  // namespace platform::net
