#include "service/socket_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/text.h"
#include "service/peer_policy.h"

namespace service {

namespace {

constexpr int kBacklog = 16;
constexpr size_t kReadChunk = 65536;
// Pause before accepting again when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptPause{100};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool IsLoopback(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// CSocketBase

CSocketBase::CSocketBase() { wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

CSocketBase::~CSocketBase() {
  CSocketBase::Stop();
  CloseFd(wakeFd_);
}

bool CSocketBase::Open(int port, const std::string& address, SocketCallback callback, void* user) {
  CloseFd(listenFd_);
  int fd = -1;
  if (!CreateAndBind(port, address, fd)) return false;
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    CloseFd(fd);
    return false;
  }
  listenFd_ = fd;
  port_ = ntohs(bound.sin_port);
  callback_ = callback;
  user_ = user;
  return true;
}

bool CSocketBase::GetLocalIp(std::string& out) const {
  out = "127.0.0.1";
  return true;
}

int CSocketBase::CallCallback(int event, int error, const char* data, int length) {
  return callback_ ? callback_(event, error, data, length, user_) : 0;
}

bool CSocketBase::StartThread() {
  if (thread_.joinable() || wakeFd_ < 0 || listenFd_ < 0) return false;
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
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
  bool wasRunning = thread_.joinable();
  if (wasRunning) thread_.join();
  CloseFd(listenFd_);
  if (wasRunning) CallCallback(kEventStopped, 0, nullptr, 0);
}

// ---------------------------------------------------------------------------------------------
// CSocketTcpS

struct CSocketTcpS::Connection {
  int fd = -1;
  WsConnection ws;
  WsConnection::Phase phase = WsConnection::Phase::Handshake;  // as last seen by the server
  Clock::time_point deadline;
  Clock::time_point requestDeadline;  // when the request message must be whole
  size_t sent = 0;          // bytes of ws.output() already sent
  uint64_t readyOrder = 0;  // order in which requests became whole
  bool writeShut = false;   // our side is shut down; draining the peer's last bytes
  bool peerEof = false;     // the peer sends no more
  bool gone = false;        // the socket failed: close it now

  Connection(int socket, WsConnection::PeerCheck check, Clock::time_point upgradeBy, Clock::time_point requestBy)
      : fd(socket), ws(std::move(check)), deadline(std::min(upgradeBy, requestBy)), requestDeadline(requestBy) {}
};

CSocketTcpS::CSocketTcpS() {
  peerCheck_ = [this](const HandshakeRequest& request) { return CheckPeer(request, Port()); };
}

CSocketTcpS::~CSocketTcpS() { CSocketTcpS::Stop(); }

bool CSocketTcpS::StartServer(const std::string& address, int port, SocketCallback callback, void* user) {
  return Open(port, address, callback, user) && StartThread();
}

bool CSocketTcpS::CreateAndBind(int port, const std::string& address, int& fd) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  // The service is for this machine only.
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      !IsLoopback(local.sin_addr))
    return false;
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int one = 1;
  // Rebinding over connections in TIME_WAIT only; never SO_REUSEPORT.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, kBacklog) != 0) {
    CloseFd(fd);
    return false;
  }
  return true;
}

const std::optional<std::string>& CSocketTcpS::ServingOrigin() const {
  static const std::optional<std::string> none;
  return serving_ ? serving_->ws.origin() : none;
}

bool CSocketTcpS::SendText(const char* text, int length) {
  if (!serving_ || serving_->ws.phase() != WsConnection::Phase::Ready) return false;
  std::string_view gbk(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0);
  gbk = gbk.substr(0, gbk.find('\0'));
  serving_->ws.Reply(platform::GbkToUtf8(gbk));
  return true;
}

void CSocketTcpS::Stop() {
  if (cancelHook_ && Running()) cancelHook_();
  CSocketBase::Stop();
}

void CSocketTcpS::ThreadProc() {
  std::vector<pollfd> fds;
  while (!StopRequested()) {
    Clock::time_point now = Clock::now();
    Clock::time_point wakeAt = now + std::chrono::hours(1);
    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    bool accepting = connections_.size() < kMaxConnections && now >= acceptPausedUntil_;
    fds.push_back({accepting ? listenFd_ : -1, POLLIN, 0});
    if (!accepting && connections_.size() < kMaxConnections) wakeAt = std::min(wakeAt, acceptPausedUntil_);
    for (auto& c : connections_) {
      short events = 0;
      if (!c->peerEof && c->ws.phase() != WsConnection::Phase::Ready) events |= POLLIN;
      if (c->sent < c->ws.output().size()) events |= POLLOUT;
      fds.push_back({c->fd, events, 0});
      wakeAt = std::min(wakeAt, c->deadline);
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<int64_t>(wait, 0, 3600000)));
    if (StopRequested()) break;
    if (ready < 0 && errno != EINTR) acceptPausedUntil_ = Clock::now() + kAcceptPause;

    Clock::time_point busyFrom = Clock::now();
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    size_t polled = connections_.size();
    for (size_t i = 0; i < polled; ++i) {
      Connection& c = *connections_[i];
      short revents = fds[i + 2].revents;
      if (revents & (POLLIN | POLLHUP | POLLERR)) ReadFrom(c);
      if (revents & POLLOUT) WriteTo(c);
    }
    if (fds[1].revents & POLLIN) AcceptPending(busyFrom);
    ServeReadyRequests();

    now = Clock::now();
    // Time spent serving (a dialog may hold a request for minutes) is not the clients' fault.
    Clock::duration busy = now - busyFrom;
    for (auto& c : connections_) {
      if (c->phase == WsConnection::Phase::Handshake || c->phase == WsConnection::Phase::Request) {
        c->deadline += busy;
        c->requestDeadline += busy;
      }
      Advance(*c, now);
    }
    std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) { return c->fd < 0; });
    openConnections_.store(connections_.size(), std::memory_order_release);
  }
  CloseAll();
}

void CSocketTcpS::AcceptPending(Clock::time_point now) {
  while (connections_.size() < kMaxConnections) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        acceptPausedUntil_ = now + kAcceptPause;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connections_.push_back(
        std::make_unique<Connection>(fd, peerCheck_, now + limits_.upgrade, now + limits_.request));
    openConnections_.store(connections_.size(), std::memory_order_release);
    // The request head usually comes with the connection.
    ReadFrom(*connections_.back());
  }
}

void CSocketTcpS::ReadFrom(Connection& c) {
  using Phase = WsConnection::Phase;
  char buffer[kReadChunk];
  size_t budget = kMaxMessageBytes + kMaxHandshakeBytes + kReadChunk;
  while (!c.gone && !c.peerEof && c.ws.phase() != Phase::Ready && budget > 0) {
    ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      size_t queued = c.ws.output().size();
      c.ws.Feed(std::string_view(buffer, static_cast<size_t>(n)));
      budget -= std::min(budget, static_cast<size_t>(n));
      // What the peer makes us say (pongs) may not pile up while it does not read.
      if (c.ws.output().size() > queued && c.ws.output().size() - c.sent > kMaxUnsentBytes) {
        Phase phase = c.ws.phase();
        if (phase == Phase::Handshake || phase == Phase::Request) CallCallback(kEventClosed, 0, nullptr, 0);
        c.gone = true;
        return;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Phase phase = c.ws.phase();
    if (phase == Phase::Handshake || phase == Phase::Request) {
      CallCallback(kEventClosed, n < 0 ? errno : 0, nullptr, 0);
      c.gone = true;
    } else if (n < 0) {
      c.gone = true;
    } else {
      // The peer has said all it will: what is queued still goes out.
      c.peerEof = true;
      c.ws.Abandon();
    }
  }
  WriteTo(c);
}

void CSocketTcpS::WriteTo(Connection& c) {
  std::string& out = c.ws.output();
  while (!c.gone && c.sent < out.size()) {
    ssize_t n = ::send(c.fd, out.data() + c.sent, out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      c.gone = true;
    }
  }
  if (c.sent == out.size()) {
    out.clear();
    c.sent = 0;
  }
}

void CSocketTcpS::ServeReadyRequests() {
  for (;;) {
    Connection* next = nullptr;
    for (auto& c : connections_) {
      if (c->ws.phase() != WsConnection::Phase::Ready) continue;
      if (c->phase != WsConnection::Phase::Ready) {
        c->phase = WsConnection::Phase::Ready;
        c->readyOrder = ++readySequence_;
      }
      if (!next || c->readyOrder < next->readyOrder) next = c.get();
    }
    if (!next || StopRequested()) return;
    serving_ = next;
    const std::string& request = next->ws.request();
    CallCallback(kEventData, 0, request.data(), static_cast<int>(request.size()));
    serving_ = nullptr;
    // Every request is answered; one that the callback left alone is closed as a server fault.
    if (next->ws.phase() == WsConnection::Phase::Ready) next->ws.Abandon(kCloseInternalError);
    WriteTo(*next);
  }
}

void CSocketTcpS::Advance(Connection& c, Clock::time_point now) {
  using Phase = WsConnection::Phase;
  if (c.gone) return CloseConnection(c);
  if (c.phase == Phase::Handshake && c.ws.phase() == Phase::Request) {
    c.phase = Phase::Request;
    c.deadline = c.requestDeadline;
  }
  if (now >= c.deadline) {
    if (c.ws.phase() == Phase::Done) return CloseConnection(c);
    c.ws.Abandon();
    WriteTo(c);
    c.phase = Phase::Done;
    c.deadline = now + limits_.linger;
    if (c.gone) return CloseConnection(c);
  }
  Phase phase = c.ws.phase();
  if (phase != c.phase) {
    c.phase = phase;
    if (phase == Phase::Closing || phase == Phase::Done) c.deadline = now + limits_.reply;
  }
  if (phase != Phase::Done || !c.ws.output().empty()) return;
  if (c.peerEof) return CloseConnection(c);
  // All said: shut our side and wait briefly for the peer to close, so that nothing it still
  // sends turns our close into a reset that could destroy the reply in flight.
  if (!c.writeShut) {
    ::shutdown(c.fd, SHUT_WR);
    c.writeShut = true;
    c.deadline = std::min(c.deadline, now + limits_.linger);
  }
}

void CSocketTcpS::CloseConnection(Connection& c) { CloseFd(c.fd); }

void CSocketTcpS::CloseAll() {
  for (auto& c : connections_) {
    c->ws.Abandon();
    WriteTo(*c);
    CloseFd(c->fd);
  }
  connections_.clear();
  openConnections_.store(0, std::memory_order_release);
}

}  // namespace service
