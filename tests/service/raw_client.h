/*
 * A blocking TCP client for tests: it connects to a loopback port over IPv4 or IPv6, sends whole
 * byte strings and reads within a time limit. The constructor connects, and on failure closes the
 * descriptor, so connected() reports the outcome. Read records whether the peer closed cleanly or
 * reset the connection, for eof() and reset() to report afterwards. The descriptor is closed once,
 * by Close or the destructor.
 */
#pragma once
// A plain TCP client on the loopback address for the server tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

namespace servicetest {

class RawClient {
 public:
  // To 127.0.0.1, or to [::1] for AF_INET6.
  explicit RawClient(int port, int family = AF_INET) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sockaddr_storage fits either family, so one buffer serves both branches and connect gets the
    // length of the one filled in.
    sockaddr_storage a{};
    socklen_t length;
    if (family == AF_INET6) {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(a);
      in6.sin6_family = AF_INET6;
      in6.sin6_port = htons(static_cast<uint16_t>(port));
      in6.sin6_addr = in6addr_loopback;
      length = sizeof in6;
    } else {
      auto& in = reinterpret_cast<sockaddr_in&>(a);
      in.sin_family = AF_INET;
      in.sin_port = htons(static_cast<uint16_t>(port));
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof in;
    }
    // A failed connect leaves fd_ at -1, so connected() is false.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), length) != 0) Close();
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE ending the test;
      // the loop is there because send may take fewer bytes than offered.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Reads until `count` bytes arrived, the peer closed, or the time is up.
  std::string Read(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::string data;
    auto until = std::chrono::steady_clock::now() + limit;
    while (data.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      // The wait is recomputed on each pass so the whole Read stays within limit; a timeout or
      // poll error ends it with what has arrived so far.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[65536];
      // Asking for no more than count minus what is held means no bytes past count are taken; they
      // stay for a later read.
      ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - data.size()), 0);
      if (n <= 0) {
        // A stop at recv sets both flags afresh; a stop by timeout leaves them as they were.
        eof_ = n == 0;
        reset_ = n < 0 && errno == ECONNRESET;
        break;
      }
      data.append(buffer, static_cast<size_t>(n));
    }
    return data;
  }
  // Everything until the peer closes.
  std::string ReadToEnd(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    // A count of SIZE_MAX is never reached, so only a close, a reset or the time limit ends this.
    return Read(SIZE_MAX, limit);
  }
  bool eof() const { return eof_; }
  // The peer reset the connection (closed it with our bytes unread).
  bool reset() const { return reset_; }
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool eof_ = false;
  bool reset_ = false;
};

}  // namespace servicetest
