#include "service/socket_server.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/net/peer_owner.h"
#include "platform/net/sockets.h"
#include "platform/text.h"
#include "service/origin_questions.h"
#include "service/peer_policy.h"

namespace service {

namespace {

constexpr int kBacklog = 128;
constexpr size_t kReadChunk = 65536;
// Pause before accepting again when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptPause{100};
// New connections taken in one turn of the loop, so that those already open are read between.
constexpr size_t kAcceptsPerTurn = 64;
constexpr int kServiceUnavailable = 503;
// How long a connection that was just let in (or just heard from) is safe from being closed for a
// newcomer, at the least; while newcomers wait for room the server looks again this often.
constexpr std::chrono::milliseconds kSettle{10};
// Ports tried when any free one will do and [::1] is taken at the one 127.0.0.1 got.
constexpr int kPortAttempts = 16;
// The wake signal and the two listeners come first in the wait; then the connections.
constexpr size_t kFixedFds = 3;

// Job numbers, unique in the process: they name a request's dialogs.
std::atomic<uint64_t> lastJob{0};

using platform::net::CloseSocket;

}  // namespace

// ---------------------------------------------------------------------------------------------
// CSocketBase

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
  if (wasRunning) CallCallback(kEventStopped, 0, nullptr, 0);
}

// ---------------------------------------------------------------------------------------------
// CSocketTcpS

using Phase = WsConnection::Phase;

struct CSocketTcpS::Connection {
  // Where the request stands with the library.
  enum class Turn {
    None,     // not whole yet
    Waiting,  // whole; its group has one queued already
    Queued,   // its group's one request in the library's queue
    Running,  // with the library
    Done,
  };

  uint64_t id;
  int fd;
  WsConnection ws;
  Phase phase = Phase::Handshake;  // as last seen by the server
  Clock::time_point deadline;
  Clock::time_point lastActivity;  // last bytes from the peer, or the last change of phase
  std::string group;      // the origin in lower case; empty for the local programs
  bool waitingRoom = false;  // its upgrade request is good and waits for room in its group
  bool needsConsent = false;  // and then for the user's decision about its origin
  uint64_t waitOrder = 0;
  bool grouped = false;  // holds one of its group's places
  bool asking = false;   // waits for the user's decision about its origin
  Turn turn = Turn::None;
  uint64_t readyOrder = 0;  // order in which requests became whole
  size_t sent = 0;          // bytes of ws.output() already sent
  bool flushed = false;     // all we had to say is sent
  bool writeShut = false;   // our side is shut down; draining the peer's last bytes
  bool peerEof = false;     // the peer sends no more
  bool gone = false;        // the socket failed or was closed: forget it

  Connection(CSocketTcpS& server, uint64_t number, int socket, Clock::time_point now)
      : id(number),
        fd(socket),
        ws([&server, this](const HandshakeRequest& request) { return server.Admit(*this, request); }),
        deadline(now + server.limits_.upgrade),
        lastActivity(now) {}

  bool Live() const { return fd >= 0 && !gone; }
  // Waiting for its client, not for us.
  bool Idle() const {
    Phase p = ws.phase();
    return Live() && p != Phase::Consent && p != Phase::Ready;
  }
  // May be closed for a newcomer: idle, and not let in (or heard from) in the last two rounds
  // of admission nor within kSettle, so that a client has its round trip to send its request.
  bool Evictable(Clock::time_point settledBefore, Clock::time_point now) const {
    return Idle() && lastActivity < settledBefore && now - lastActivity >= kSettle;
  }
};

// The library's thread: one request at a time, handed over by the server thread.
struct CSocketTcpS::Library {
  struct Job {
    uint64_t id;
    uint64_t job;
    std::string message;
    std::optional<std::string> origin;
  };
  struct Reply {
    uint64_t id;
    std::optional<std::string> utf8;  // none: the callback did not answer
  };

  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  std::optional<Job> job;
  std::vector<Reply> replies;
  std::thread thread;

  // The library thread's own, while a job runs.
  bool serving = false;
  uint64_t servingJob = 0;
  std::optional<std::string> servingOrigin;
  std::optional<std::string> reply;

  // The server thread's: the queue, one request per group, served in turn.
  std::deque<uint64_t> queue;
  uint64_t running = 0;
  uint64_t runningJob = 0;
  std::atomic<uint64_t> leftJob{0};  // the last job whose connection went while it ran
};

CSocketTcpS::CSocketTcpS() {
  peerCheck_ = [this](const HandshakeRequest& request) { return CheckPeer(request, Port()); };
}

CSocketTcpS::~CSocketTcpS() { CSocketTcpS::Stop(); }

bool CSocketTcpS::StartServer(const std::string& address, int port, SocketCallback callback, void* user) {
  if (Open(port, address, callback, user) && StartThread()) return true;
  if (listenFailure_.empty()) listenFailure_ = address + ":" + std::to_string(port);
  return false;
}

// The service is for this machine only: it listens on `address` and on [::1] at the same port, so
// that no other account can take localhost's other address.
bool CSocketTcpS::CreateAndBind(int port, const std::string& address, int& fd) {
  using platform::net::ListenFault;
  CloseSocket(listenFd6_);
  listenFailure_.clear();
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    fd = platform::net::ListenOnLoopback(address, port, kBacklog);
    if (fd < 0) {
      listenFailure_ = address + ":" + std::to_string(port);
      return false;
    }
    int bound = platform::net::BoundPort(fd);
    listenFd6_ = platform::net::ListenOnLoopback("::1", bound, kBacklog);
    if (listenFd6_ >= 0) return true;
    ListenFault fault = platform::net::LastListenFault();
    if (fault == ListenFault::Missing) {
      static std::atomic<bool> told{false};
      if (!told.exchange(true))
        std::fprintf(stderr, "ketravo: this machine has no IPv6 loopback: the service listens on %s:%d alone\n",
                     address.c_str(), bound);
      return true;
    }
    CloseSocket(fd);
    listenFailure_ = "[::1]:" + std::to_string(bound);
    // Any free port will do: another one where [::1] is free too.
    if (port != 0 || fault != ListenFault::Taken) return false;
  }
  return false;
}

const std::optional<std::string>& CSocketTcpS::ServingOrigin() const {
  static const std::optional<std::string> none;
  return library_ && library_->serving ? library_->servingOrigin : none;
}

uint64_t CSocketTcpS::ServingJob() const { return library_ && library_->serving ? library_->servingJob : 0; }

bool CSocketTcpS::ServingLeft() const {
  return library_ && library_->serving && library_->leftJob.load() == library_->servingJob;
}

bool CSocketTcpS::SendText(const char* text, int length) {
  if (!library_ || !library_->serving || library_->reply) return false;
  std::string_view gbk(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0);
  gbk = gbk.substr(0, gbk.find('\0'));
  library_->reply = platform::GbkToUtf8(gbk);
  return true;
}

void CSocketTcpS::Stop() {
  if (cancelHook_ && Running()) cancelHook_();
  CSocketBase::Stop();
  CloseSocket(listenFd6_);
}

void CSocketTcpS::Wake() { platform::net::RaiseWakeSignal(wakeFd_); }

void CSocketTcpS::LibraryLoop() {
  Library& library = *library_;
  for (;;) {
    Library::Job job;
    {
      std::unique_lock lock(library.mutex);
      library.changed.wait(lock, [&] { return library.stop || library.job; });
      if (library.stop) return;
      job = std::move(*library.job);
      library.job.reset();
    }
    library.servingOrigin = std::move(job.origin);
    library.servingJob = job.job;
    library.reply.reset();
    library.serving = true;
    CallCallback(kEventData, 0, job.message.data(), static_cast<int>(job.message.size()));
    library.serving = false;
    {
      std::lock_guard lock(library.mutex);
      library.replies.push_back({job.id, std::move(library.reply)});
    }
    Wake();
  }
}

void CSocketTcpS::ThreadProc() {
  questions_ = std::make_unique<OriginQuestions>([this] { Wake(); });
  questions_->SetTimeout(limits_.question);
  library_ = std::make_unique<Library>();
  library_->thread = std::thread([this] { LibraryLoop(); });

  std::vector<pollfd> fds;
  while (!StopRequested()) {
    Clock::time_point now = Clock::now();
    Clock::time_point wakeAt = now + std::chrono::hours(1);
    if (std::optional<Clock::time_point> asked = questions_->Deadline()) wakeAt = std::min(wakeAt, *asked);
    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    bool room = HasRoom(now);
    bool accepting = room && now >= acceptPausedUntil_;
    fds.push_back({accepting ? listenFd_ : -1, POLLIN, 0});
    fds.push_back({accepting ? listenFd6_ : -1, POLLIN, 0});
    if (room && !accepting) wakeAt = std::min(wakeAt, acceptPausedUntil_);
    // Newcomers wait for room (in the server or in their group): the next rounds make it.
    bool waitingRoom = std::any_of(connections_.begin(), connections_.end(),
                                   [](const std::unique_ptr<Connection>& c) { return c->Live() && c->waitingRoom; });
    if (!room || waitingRoom) wakeAt = std::min(wakeAt, now + kSettle);
    for (auto& c : connections_) {
      short events = 0;
      if (!c->peerEof && c->ws.phase() != Phase::Ready) events |= POLLIN;
      // A request with the library reads nothing more, yet its client's going is seen.
      if (c->ws.phase() == Phase::Ready) events |= POLLRDHUP;
      if (c->sent < c->ws.output().size()) events |= POLLOUT;
      fds.push_back({c->fd, events, 0});
      wakeAt = std::min(wakeAt, c->deadline);
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
    int ready = platform::net::Wait(fds.data(), fds.size(), static_cast<int>(std::clamp<int64_t>(wait, 0, 3600000)));
    if (StopRequested()) break;
    if (ready < 0 && errno != EINTR) acceptPausedUntil_ = Clock::now() + kAcceptPause;

    if (fds[0].revents & POLLIN) platform::net::ClearWakeSignal(wakeFd_);
    // Upgraded connections first, then upgrade requests, then newcomers: a request that has come
    // is read before anyone is pushed out for them.
    size_t polled = connections_.size();
    for (bool upgraded : {true, false}) {
      for (size_t i = 0; i < polled; ++i) {
        Connection& c = *connections_[i];
        if ((c.phase != Phase::Handshake) != upgraded) continue;
        short revents = fds[i + kFixedFds].revents;
        // A request with the library reads nothing more; a reset, hang-up or end of data ends it.
        if ((revents & (POLLHUP | POLLERR | POLLRDHUP)) && c.ws.phase() == Phase::Ready) c.gone = true;
        if (revents & (POLLIN | POLLHUP | POLLERR)) ReadFrom(c);
        if (revents & POLLOUT) WriteTo(c);
      }
    }
    TakeReplies();
    now = Clock::now();
    if (fds[1].revents & POLLIN) AcceptPending(listenFd_, now);
    if (fds[2].revents & POLLIN) AcceptPending(listenFd6_, now);
    AdmitWaiting(now);
    TakeDecisions(now);
    Schedule();
    for (auto& c : connections_) Advance(*c, now);
    for (auto& c : connections_) {
      if (c->fd >= 0) continue;
      if (c->asking) questions_->Withdraw(c->id, now);
      if (c->turn == Connection::Turn::Queued) std::erase(library_->queue, c->id);
      if (c->turn == Connection::Turn::Running && library_->running == c->id) {
        // Its page has gone: the dialogs it holds go too, and the next turn comes.
        library_->leftJob.store(library_->runningJob);
        if (leaveHook_) leaveHook_(library_->runningJob);
      }
    }
    std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) { return c->fd < 0; });
    openConnections_.store(connections_.size(), std::memory_order_release);
  }
  // The request with the library finishes (the cancel hook has ended its dialogs) and is answered.
  {
    std::lock_guard lock(library_->mutex);
    library_->stop = true;
  }
  library_->changed.notify_all();
  library_->thread.join();
  TakeReplies();
  CloseAll();
  questions_.reset();
  library_.reset();
}

CSocketTcpS::Connection* CSocketTcpS::Find(uint64_t id) {
  for (auto& c : connections_)
    if (c->id == id) return c->Live() ? c.get() : nullptr;
  return nullptr;
}

void CSocketTcpS::AcceptPending(int listener, Clock::time_point now) {
  for (size_t taken = 0; taken < kAcceptsPerTurn && HasRoom(now); ++taken) {
    int fd = platform::net::AcceptConnection(listener);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        acceptPausedUntil_ = now + kAcceptPause;
      return;
    }
    // The service is its own user's: another account's program (or a peer the kernel cannot
    // name) is closed before a byte of it is read.
    if (platform::net::PeerOwner(fd) != ::geteuid()) {
      CloseSocket(fd);
      continue;
    }
    if (!MakeRoom(std::nullopt, now)) {
      CloseSocket(fd);
      return;
    }
    connections_.push_back(std::make_unique<Connection>(*this, ++lastId_, fd, now));
    openConnections_.store(connections_.size(), std::memory_order_release);
    // The request head usually comes with the connection.
    ReadFrom(*connections_.back());
  }
}

bool CSocketTcpS::HasRoom(Clock::time_point now) const {
  size_t live = 0;
  for (auto& c : connections_) {
    if (c->Evictable(settledBefore_, now)) return true;
    live += c->Live();
  }
  return live < kMaxConnections;
}

// Room for one more connection: in the whole server, or in `group`. When it is full, the
// connection idle the longest goes, if one may; false when none may.
bool CSocketTcpS::MakeRoom(const std::optional<std::string>& group, Clock::time_point now) {
  size_t limit = group ? kMaxConnectionsPerOrigin : kMaxConnections;
  size_t count = 0;
  Connection* longestIdle = nullptr;
  for (auto& c : connections_) {
    if (!c->Live()) continue;
    if (group && (!c->grouped || c->group != *group)) continue;
    ++count;
    if (c->Evictable(settledBefore_, now) && (!longestIdle || c->lastActivity < longestIdle->lastActivity))
      longestIdle = c.get();
  }
  if (count < limit) return true;
  if (!longestIdle) return false;
  Evict(*longestIdle);
  return true;
}

void CSocketTcpS::Evict(Connection& c) {
  Phase p = c.ws.phase();
  if (p == Phase::Handshake || p == Phase::Request) CallCallback(kEventClosed, 0, nullptr, 0);
  if (p == Phase::Closing || p == Phase::Done) {
    // Answered: closed, so that a reply the client has not read yet still reaches it.
    CloseSocket(c.fd);
  } else {
    // Reset: a client that keeps reopening idle connections would otherwise leave one of our
    // sockets waiting out TIME_WAIT for each.
    platform::net::ResetSocket(c.fd);
  }
  c.gone = true;
}

// A good upgrade request waits for a place in its group (origin_questions.h for those whose origin
// is to be asked about): let in at the next round of admission.
int CSocketTcpS::Admit(Connection& c, const HandshakeRequest& request) {
  int verdict = peerCheck_ ? peerCheck_(request) : 0;
  if (verdict > 0) return verdict;
  if (verdict == kAskUser && !request.origin) return 403;
  c.group = request.origin ? platform::AsciiLower(*request.origin) : std::string();
  c.needsConsent = verdict == kAskUser;
  c.waitingRoom = true;
  c.waitOrder = ++waitSequence_;
  return WsConnection::kAwaitConsent;
}

// One round of admission: upgrade requests that wait take their groups' free places, in the order
// they came, each group's full places going to them from its connections idle the longest. Those
// let in now and in the round before cannot be pushed out yet.
size_t CSocketTcpS::AskingConnections() const {
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                           [](const std::unique_ptr<Connection>& c) { return c->Live() && c->asking; }));
}

void CSocketTcpS::AdmitWaiting(Clock::time_point now) {
  std::vector<Connection*> waiting;
  for (auto& c : connections_)
    if (c->Live() && c->waitingRoom) waiting.push_back(c.get());
  std::sort(waiting.begin(), waiting.end(), [](Connection* a, Connection* b) { return a->waitOrder < b->waitOrder; });
  for (Connection* c : waiting) {
    if (!MakeRoom(c->group, now)) continue;
    c->waitingRoom = false;
    c->grouped = true;
    c->lastActivity = now;
    // The user may have decided about its origin while it waited for room.
    int verdict = 0;
    if (c->needsConsent) {
      OriginDecision decided = LookupOrigin(*c->ws.origin());
      c->needsConsent = decided == OriginDecision::Undecided;
      if (decided == OriginDecision::Deny) verdict = 403;
    }
    if (c->needsConsent && AskingConnections() < kMaxAskingConnections && questions_->Wait(c->id, *c->ws.origin(), now)) {
      c->asking = true;
      c->deadline = Clock::time_point::max();  // the question has its own time
    } else {
      // Refused at once, not kept, when too many wait for the user already.
      c->ws.Consent(c->needsConsent ? 403 : verdict);
    }
    WriteTo(*c);
  }
  settledBefore_ = lastRound_;
  lastRound_ = now;
}

void CSocketTcpS::ReadFrom(Connection& c) {
  char buffer[kReadChunk];
  size_t budget = kMaxMessageBytes + kMaxHandshakeBytes + kReadChunk;
  while (c.Live() && !c.peerEof && c.ws.phase() != Phase::Ready && budget > 0) {
    ssize_t n = platform::net::Receive(c.fd, buffer, sizeof buffer);
    if (n > 0) {
      c.lastActivity = Clock::now();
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
    if (phase == Phase::Handshake || phase == Phase::Request || phase == Phase::Consent) {
      if (phase != Phase::Consent) CallCallback(kEventClosed, n < 0 ? errno : 0, nullptr, 0);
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
  while (c.Live() && c.sent < out.size()) {
    ssize_t n = platform::net::SendSome(c.fd, out.data() + c.sent, out.size() - c.sent);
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

void CSocketTcpS::TakeReplies() {
  std::vector<Library::Reply> replies;
  {
    std::lock_guard lock(library_->mutex);
    replies.swap(library_->replies);
  }
  for (Library::Reply& reply : replies) {
    if (library_->running == reply.id) library_->running = 0;
    Connection* c = Find(reply.id);
    if (!c || c->ws.phase() != Phase::Ready) continue;
    c->turn = Connection::Turn::Done;
    // Every request is answered; one that the callback left alone is closed as a server fault.
    if (reply.utf8) c->ws.Reply(*reply.utf8);
    else c->ws.Abandon(kCloseInternalError);
    WriteTo(*c);
  }
}

void CSocketTcpS::TakeDecisions(Clock::time_point now) {
  for (OriginQuestions::Decision& decision : questions_->Collect(now)) {
    if (decision.answer != OriginAnswer::NotNow) RememberOrigin(decision.origin, decision.answer == OriginAnswer::Allow);
    for (uint64_t id : decision.connections) {
      Connection* c = Find(id);
      if (!c) continue;
      c->asking = false;
      c->lastActivity = now;
      c->ws.Consent(decision.answer == OriginAnswer::Allow ? 0 : 403);
      WriteTo(*c);
    }
  }
}

// Whole requests go to the library one at a time, the groups taking turns: each group has at
// most one request queued while another of its requests runs; the rest wait on their connections.
void CSocketTcpS::Schedule() {
  using Turn = Connection::Turn;
  std::vector<Connection*> waiting;
  for (auto& c : connections_) {
    if (!c->Live()) continue;
    if (c->turn == Turn::None && c->ws.phase() == Phase::Ready) {
      c->turn = Turn::Waiting;
      c->readyOrder = ++readySequence_;
    }
    if (c->turn == Turn::Waiting) waiting.push_back(c.get());
  }
  std::sort(waiting.begin(), waiting.end(), [](Connection* a, Connection* b) { return a->readyOrder < b->readyOrder; });
  Library& library = *library_;
  for (;;) {
    for (Connection* c : waiting) {
      if (c->turn != Turn::Waiting) continue;
      bool queued = std::any_of(library.queue.begin(), library.queue.end(), [&](uint64_t id) {
        Connection* q = Find(id);
        return q && q->group == c->group;
      });
      if (!queued) {
        c->turn = Turn::Queued;
        library.queue.push_back(c->id);
      }
    }
    if (library.running != 0 || library.queue.empty() || StopRequested()) return;
    Connection* next = Find(library.queue.front());
    library.queue.pop_front();
    if (!next) continue;
    next->turn = Turn::Running;
    library.running = next->id;
    library.runningJob = ++lastJob;
    {
      std::lock_guard lock(library.mutex);
      library.job = Library::Job{next->id, library.runningJob, next->ws.request(), next->ws.origin()};
    }
    library.changed.notify_all();
  }
}

void CSocketTcpS::Advance(Connection& c, Clock::time_point now) {
  if (!c.Live()) return CloseConnection(c);
  Phase phase = c.ws.phase();
  if (phase != c.phase) {
    c.phase = phase;
    c.lastActivity = std::max(c.lastActivity, now);
    if (phase == Phase::Request) c.deadline = now + limits_.request;
    else if (phase == Phase::Ready || (phase == Phase::Consent && !c.waitingRoom)) c.deadline = Clock::time_point::max();
    else if (phase == Phase::Closing || phase == Phase::Done) c.deadline = now + limits_.reply;
  }
  if (now >= c.deadline && c.waitingRoom) {
    // No room in its group within the upgrade's time.
    c.waitingRoom = false;
    c.ws.Consent(kServiceUnavailable);
    WriteTo(c);
    if (!c.Live()) return CloseConnection(c);
    c.phase = phase = Phase::Done;
    c.deadline = now + limits_.reply;
  }
  if (now >= c.deadline) {
    if (phase != Phase::Handshake && phase != Phase::Request) return CloseConnection(c);
    // Too slow: a close frame when upgraded, then the peer has the linger time to go.
    c.ws.Abandon();
    WriteTo(c);
    if (!c.Live()) return CloseConnection(c);
    c.phase = phase = Phase::Done;
    c.deadline = now + limits_.linger;
  }
  if (phase != Phase::Closing && phase != Phase::Done) return;
  if (c.ws.output().empty() && !c.flushed) {
    // Our last byte is out: the slot is free again within the linger time, whatever the peer does.
    c.flushed = true;
    c.deadline = std::min(c.deadline, now + limits_.linger);
  }
  if (phase != Phase::Done || !c.ws.output().empty()) return;
  if (c.peerEof) return CloseConnection(c);
  // All said: shut our side and wait briefly for the peer to close, so that nothing it still
  // sends turns our close into a reset that could destroy the reply in flight.
  if (!c.writeShut) {
    platform::net::ShutdownSending(c.fd);
    c.writeShut = true;
  }
}

void CSocketTcpS::CloseConnection(Connection& c) { CloseSocket(c.fd); }

void CSocketTcpS::CloseAll() {
  for (auto& c : connections_) {
    c->ws.Abandon();
    WriteTo(*c);
    CloseSocket(c->fd);
  }
  connections_.clear();
  openConnections_.store(0, std::memory_order_release);
}

}  // namespace service
