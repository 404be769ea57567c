#include "service/socket_server.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/net/poller.h"
#include "platform/net/sockets.h"
#include "platform/text.h"
#include "service/connection_stage.h"
#include "service/door/admission.h"
#include "service/door/library_thread.h"
#include "service/door/library_turns.h"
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

using platform::net::CloseSocket;
using platform::net::IoStatus;

}  // namespace

using Phase = WsConnection::Phase;

struct CSocketTcpS::Connection {
  uint64_t id;
  int fd;
  WsConnection ws;
  Phase phase = Phase::Handshake;  // as last followed by the server
  Stage stage = Stage::Upgrading;  // as ConnectionStages has it
  Clock::time_point upgradeBy;     // the upgrade's time
  Clock::time_point deadline;
  Clock::time_point waitUntil;  // AwaitingPlace: while its group is busy for us, at the latest
  size_t sent = 0;              // bytes of ws.output() already sent
  size_t drained = 0;           // bytes read after all was said

  Connection(CSocketTcpS& server, uint64_t number, int socket, Clock::time_point now)
      : id(number),
        fd(socket),
        ws([&server, this](const HandshakeRequest& request) { return server.Admit(*this, request); }),
        upgradeBy(now + server.limits_.upgrade),
        deadline(upgradeBy) {}

  bool Live() const { return fd >= 0 && stage != Stage::Gone; }
};

CSocketTcpS::CSocketTcpS() {
  peerCheck_ = [this](const HandshakeRequest& request) { return CheckPeer(request, Port()); };
}

CSocketTcpS::~CSocketTcpS() { CSocketTcpS::Stop(); }

bool CSocketTcpS::StartServer(const std::string& address, int port, const RequestCallbacks& callbacks, void* user) {
  if (!callbacks.serve || !callbacks.left) {
    std::fprintf(stderr, "ketravo: the service is started without its request and leave callbacks\n");
    return false;
  }
  leaveHook_ = callbacks.left;
  if (Open(port, address, callbacks.serve, user) && StartThread()) return true;
  if (listenFailure_.empty()) listenFailure_ = address + ":" + std::to_string(port);
  return false;
}

// The service is for this machine only: it listens on `address` and on [::1] at the same port, so
// that no other account can take localhost's other address.
bool CSocketTcpS::CreateAndBind(int port, const std::string& address, int& fd) {
  CloseSocket(listenFd6_);
  platform::net::Listeners listeners = platform::net::ListenOnBothLoopbacks(address, port, kBacklog);
  fd = listeners.ipv4;
  listenFd6_ = listeners.ipv6;
  listenFailure_ = listeners.failure;
  static std::atomic<bool> told{false};
  if (listeners.noIpv6 && !told.exchange(true))
    std::fprintf(stderr, "ketravo: this machine has no IPv6 loopback: the service listens on %s:%d alone\n",
                 address.c_str(), platform::net::BoundPort(fd));
  return fd >= 0;
}

const std::optional<std::string>& CSocketTcpS::ServingOrigin() const {
  static const std::optional<std::string> none;
  return library_ && library_->Serving() ? library_->Serving()->origin : none;
}

uint64_t CSocketTcpS::ServingJob() const { return library_ && library_->Serving() ? library_->Serving()->number : 0; }

bool CSocketTcpS::ServingLeft() const { return library_ && library_->ServingLeft(); }

bool CSocketTcpS::SendText(const char* text, int length) {
  std::string_view gbk(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0);
  gbk = gbk.substr(0, gbk.find('\0'));
  return library_ && library_->Answer(platform::GbkToUtf8(gbk));
}

void CSocketTcpS::Stop() {
  if (cancelHook_ && Running()) cancelHook_();
  CSocketBase::Stop();
  CloseSocket(listenFd6_);
}

void CSocketTcpS::Wake() { platform::net::RaiseWakeSignal(wakeFd_); }

void CSocketTcpS::ThreadProc() {
  questions_ = std::make_unique<OriginQuestions>([this] { Wake(); });
  questions_->SetTimeout(limits_.question);
  admission_ = std::make_unique<Admission>(Admission::Limits{.total = kMaxConnections,
                                                             .perGroup = kMaxConnectionsPerOrigin,
                                                             .asking = kMaxAskingConnections,
                                                             .askingPerSite = kMaxAskingConnectionsPerSite,
                                                             .settle = kSettle});
  stages_ = std::make_unique<ConnectionStages>(*admission_, *questions_);
  turns_ = std::make_unique<LibraryTurns>();
  library_ = std::make_unique<LibraryThread>(
      [this](const LibraryThread::Job& job) {
        CallCallback(kEventData, 0, job.message.data(), static_cast<int>(job.message.size()));
      },
      [this] { Wake(); });

  platform::net::Poller poller;
  while (!StopRequested()) {
    Clock::time_point now = Clock::now();
    Clock::time_point wakeAt = now + std::chrono::hours(1);
    if (std::optional<Clock::time_point> asked = questions_->Deadline()) wakeAt = std::min(wakeAt, *asked);
    poller.Clear();
    size_t wake = poller.Watch(wakeFd_, true, false);
    bool room = admission_->HasRoom(now);
    bool accepting = room && now >= acceptPausedUntil_;
    size_t listen4 = poller.Watch(accepting ? listenFd_ : -1, true, false);
    size_t listen6 = poller.Watch(accepting ? listenFd6_ : -1, true, false);
    if (room && !accepting) wakeAt = std::min(wakeAt, acceptPausedUntil_);
    // Newcomers wait for room (in the server or in their group): the next rounds make it.
    if (!room || admission_->Waiting()) wakeAt = std::min(wakeAt, now + kSettle);
    const size_t first = listen6 + 1;
    for (auto& c : connections_) {
      // A request with the library reads nothing more, yet its client's going is seen.
      bool ready = c->ws.phase() == Phase::Ready;
      poller.Watch(c->fd, c->stage != Stage::PeerEnded && !ready, c->sent < c->ws.output().size(), ready);
      wakeAt = std::min(wakeAt, c->deadline);
    }
    IoStatus waited = poller.Wait(std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now));
    if (StopRequested()) break;
    if (waited != IoStatus::Done && waited != IoStatus::Interrupted) acceptPausedUntil_ = Clock::now() + kAcceptPause;

    if (poller.At(wake).readable) platform::net::ClearWakeSignal(wakeFd_);
    // Upgraded connections first, then upgrade requests, then newcomers: a request that has come
    // is read before anyone is pushed out for them.
    size_t polled = connections_.size();
    for (bool upgraded : {true, false}) {
      for (size_t i = 0; i < polled; ++i) {
        Connection& c = *connections_[i];
        if ((c.phase != Phase::Handshake) != upgraded) continue;
        platform::net::Poller::Ready ready = poller.At(first + i);
        // A request with the library reads nothing more; a reset, hang-up or end of data ends it.
        if (ready.hungUp && c.ws.phase() == Phase::Ready) Forget(c);
        if (ready.readable || ready.hungUp) ReadFrom(c);
        if (ready.writable) WriteTo(c, Clock::now());
      }
    }
    now = Clock::now();
    TakeReplies(now);
    if (poller.At(listen4).readable) AcceptPending(listenFd_, now);
    if (poller.At(listen6).readable) AcceptPending(listenFd6_, now);
    AdmitWaiting(now);
    TakeDecisions(now);
    for (auto& c : connections_) Advance(*c, now);
    Schedule();
    std::erase_if(connections_, [this](const std::unique_ptr<Connection>& c) {
      if (c->fd >= 0) return false;
      stages_->Remove(c->id);
      return true;
    });
    openConnections_.store(connections_.size(), std::memory_order_release);
  }
  // The request with the library finishes (the cancel hook has ended its dialogs) and is answered.
  library_->Stop();
  TakeReplies(Clock::now());
  CloseAll();
  stages_.reset();
  questions_.reset();
  library_.reset();
  turns_.reset();
  admission_.reset();
}

CSocketTcpS::Connection* CSocketTcpS::Find(uint64_t id) {
  for (auto& c : connections_)
    if (c->id == id) return c->Live() ? c.get() : nullptr;
  return nullptr;
}

bool CSocketTcpS::Enter(Connection& c, Stage to, Clock::time_point now) {
  if (c.stage == to) return true;
  Stage from = c.stage;
  ConnectionStages::Move move = stages_->To(c.id, to, now);
  c.stage = stages_->Of(c.id);
  if (move == ConnectionStages::Move::Invalid) {
    std::fprintf(stderr, "ketravo: a connection cannot move from stage %d to stage %d: it is closed\n",
                 static_cast<int>(from), static_cast<int>(to));
    Forget(c);
  }
  return move == ConnectionStages::Move::Done;
}

// The connection is lost to us: it holds no place, leaves the turns (a request with the library
// has its dialogs ended) and its question. Its socket is closed at the end of the turn.
void CSocketTcpS::Forget(Connection& c) {
  if (c.stage == Stage::Gone) return;
  Enter(c, Stage::Gone, Clock::now());
  if (turns_->Forget(c.id)) {
    // Its page has gone: the dialogs it holds go too, and the next turn comes.
    library_->Left(runningJob_);
    if (leaveHook_) leaveHook_(runningJob_);
  }
}

// What the connection's protocol did: its stage, its place in the turns and its time limits follow.
void CSocketTcpS::Follow(Connection& c, Clock::time_point now) {
  Phase phase = c.ws.phase();
  if (phase == c.phase || c.stage == Stage::Gone) return;
  c.phase = phase;
  admission_->Heard(c.id, now);
  admission_->SetIdle(c.id, phase != Phase::Consent && phase != Phase::Ready);
  ConnectionStages::Move move = stages_->Follow(c.id, phase, now);
  Stage from = c.stage;
  c.stage = stages_->Of(c.id);
  if (move == ConnectionStages::Move::Invalid) {
    std::fprintf(stderr, "ketravo: a connection at stage %d cannot follow its protocol's phase %d: it is closed\n",
                 static_cast<int>(from), static_cast<int>(phase));
    return Forget(c);
  }
  if (phase == Phase::Request) c.deadline = now + limits_.request;
  if (phase == Phase::Closing || phase == Phase::Done) c.deadline = now + limits_.reply;
  if (phase == Phase::Ready) {
    c.deadline = Clock::time_point::max();
    turns_->Ready(c.id, stages_->Group(c.id));
  }
}

void CSocketTcpS::AcceptPending(int listener, Clock::time_point now) {
  for (size_t taken = 0; taken < kAcceptsPerTurn && admission_->HasRoom(now); ++taken) {
    platform::net::Accepted accepted = platform::net::Accept(listener);
    if (accepted.status == IoStatus::Interrupted) continue;
    if (accepted.status == IoStatus::OutOfDescriptors) acceptPausedUntil_ = now + kAcceptPause;
    if (accepted.status != IoStatus::Done) return;
    int fd = accepted.fd;
    // The service is its own user's: another account's program (or a peer the kernel cannot
    // name) is closed before a byte of it is read.
    if (!platform::net::PeerIsThisUser(fd)) {
      CloseSocket(fd);
      continue;
    }
    uint64_t id = ++lastId_;
    Admission::Entry entry = admission_->Arrive(id, now);
    if (entry.pushedOut)
      if (Connection* out = Find(*entry.pushedOut)) Evict(*out);
    if (!entry.admitted) {
      CloseSocket(fd);
      return;
    }
    connections_.push_back(std::make_unique<Connection>(*this, id, fd, now));
    stages_->Add(id);
    openConnections_.store(connections_.size(), std::memory_order_release);
    // The request head usually comes with the connection.
    ReadFrom(*connections_.back());
  }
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
  Forget(c);
}

// A good upgrade request waits for a place in its group (origin_questions.h for those whose origin
// is to be asked about): let in at the next round of admission.
int CSocketTcpS::Admit(Connection& c, const HandshakeRequest& request) {
  int verdict = peerCheck_ ? peerCheck_(request) : 0;
  if (verdict > 0) return verdict;
  if (verdict == kAskUser && !request.origin) return 403;
  Clock::time_point now = Clock::now();
  stages_->SetOrigin(c.id, request.origin, verdict == kAskUser);
  if (!Enter(c, Stage::AwaitingPlace, now)) return kServiceUnavailable;
  c.waitUntil = now + limits_.question;
  return WsConnection::kAwaitConsent;
}

void CSocketTcpS::AdmitWaiting(Clock::time_point now) {
  for (const Admission::Decision& decision : admission_->Round(now)) {
    Connection* c = Find(decision.id);
    if (!c) continue;
    if (decision.kind == Admission::Decision::PushOut) {
      Evict(*c);
      continue;
    }
    // The user may have decided about its origin while it waited for room.
    bool ask = decision.ask;
    int verdict = 0;
    if (ask) {
      OriginDecision decided = LookupOrigin(*c->ws.origin());
      ask = decided == OriginDecision::Undecided;
      if (decided == OriginDecision::Deny) verdict = 403;
    }
    if (ask && Enter(*c, Stage::Asking, now)) {
      c->deadline = Clock::time_point::max();  // the question has its own time
    } else if (c->Live()) {
      // Refused at once, not kept, when too many wait for the user already.
      c->ws.Consent(ask ? 403 : verdict);
    }
    WriteTo(*c, now);
  }
}

void CSocketTcpS::ReadFrom(Connection& c) {
  char buffer[kReadChunk];
  size_t budget = kMaxMessageBytes + kMaxHandshakeBytes + kReadChunk;
  while (c.Live() && c.stage != Stage::PeerEnded && c.ws.phase() != Phase::Ready && budget > 0) {
    platform::net::IoResult got = platform::net::Receive(c.fd, buffer, sizeof buffer);
    Clock::time_point now = Clock::now();
    if (got.status == IoStatus::Done) {
      admission_->Heard(c.id, now);
      if (c.ws.phase() == Phase::Done) {
        // All is said: what the peer still sends is read only to let its close come. One that
        // floods instead is closed rather than read for the whole linger time.
        c.drained += got.bytes;
        if (c.drained > kMaxMessageBytes + kMaxHandshakeBytes) return Forget(c);
        continue;
      }
      size_t queued = c.ws.output().size();
      c.ws.Feed(std::string_view(buffer, got.bytes));
      Follow(c, now);
      budget -= std::min(budget, got.bytes);
      // What the peer makes us say (pongs) may not pile up while it does not read.
      if (c.ws.output().size() > queued && c.ws.output().size() - c.sent > kMaxUnsentBytes) {
        Phase phase = c.ws.phase();
        if (phase == Phase::Handshake || phase == Phase::Request) CallCallback(kEventClosed, 0, nullptr, 0);
        return Forget(c);
      }
      continue;
    }
    if (got.status == IoStatus::Interrupted) continue;
    if (got.status == IoStatus::WouldBlock) break;
    Phase phase = c.ws.phase();
    if (phase == Phase::Handshake || phase == Phase::Request || phase == Phase::Consent) {
      if (phase != Phase::Consent) CallCallback(kEventClosed, got.error, nullptr, 0);
      Forget(c);
    } else if (got.status != IoStatus::Closed) {
      Forget(c);
    } else {
      // The peer has said all it will: what is queued still goes out.
      if (!Enter(c, Stage::PeerEnded, now)) break;
      c.ws.Abandon();
      Follow(c, now);
    }
  }
  WriteTo(c, Clock::now());
}

void CSocketTcpS::WriteTo(Connection& c, Clock::time_point now) {
  Follow(c, now);
  std::string& out = c.ws.output();
  while (c.Live() && c.sent < out.size()) {
    platform::net::IoResult put = platform::net::Send(c.fd, out.data() + c.sent, out.size() - c.sent);
    if (put.status == IoStatus::Done) c.sent += put.bytes;
    else if (put.status == IoStatus::WouldBlock) return;
    else if (put.status != IoStatus::Interrupted) Forget(c);
  }
  if (c.sent == out.size()) {
    out.clear();
    c.sent = 0;
  }
}

void CSocketTcpS::TakeReplies(Clock::time_point now) {
  for (LibraryThread::Reply& reply : library_->TakeReplies()) {
    turns_->Done(reply.connection);
    Connection* c = Find(reply.connection);
    if (!c || c->ws.phase() != Phase::Ready) continue;
    // Every request is answered; one that the callback left alone is closed as a server fault.
    if (reply.utf8) c->ws.Reply(*reply.utf8);
    else c->ws.Abandon(kCloseInternalError);
    WriteTo(*c, now);
  }
}

void CSocketTcpS::TakeDecisions(Clock::time_point now) {
  for (OriginQuestions::Decision& decision : questions_->Collect(now)) {
    if (decision.answer != OriginAnswer::NotNow)
      RememberOrigin(decision.origin, decision.answer == OriginAnswer::Allow);
    for (uint64_t id : decision.connections) {
      Connection* c = Find(id);
      if (!c || c->stage != Stage::Asking) continue;
      c->ws.Consent(decision.answer == OriginAnswer::Allow ? 0 : 403);
      WriteTo(*c, now);
    }
  }
}

// The library takes the next request in the turns when it is free.
void CSocketTcpS::Schedule() {
  if (StopRequested()) return;
  while (std::optional<uint64_t> next = turns_->Next()) {
    Connection* c = Find(*next);
    if (!c) {
      turns_->Done(*next);
      continue;
    }
    runningJob_ = library_->Hand(c->id, c->ws.request(), c->ws.origin());
    return;
  }
}

void CSocketTcpS::Advance(Connection& c, Clock::time_point now) {
  if (!c.Live()) return Close(c);
  if (c.stage == Stage::AwaitingPlace && admission_->GroupBusy(stages_->Group(c.id))) {
    // Its group's places hold requests with the library or its user: it keeps its turn until they
    // have been free for the upgrade's time; past that time it may go for a newcomer.
    c.deadline = std::max(c.deadline, std::min(now + limits_.upgrade, c.waitUntil));
    if (now >= c.upgradeBy) admission_->SetIdle(c.id, true);
  }
  if (now >= c.deadline && c.stage == Stage::AwaitingPlace) {
    // No room in its group in time: it waits no more as it is answered.
    c.ws.Consent(kServiceUnavailable);
    WriteTo(c, now);
    if (!c.Live()) return Close(c);
  }
  Phase phase = c.ws.phase();
  if (now >= c.deadline) {
    if (phase != Phase::Handshake && phase != Phase::Request) return Close(c);
    // Too slow: a close frame when upgraded, then the peer has the linger time to go.
    c.ws.Abandon();
    WriteTo(c, now);
    if (!c.Live()) return Close(c);
    phase = c.ws.phase();
    c.deadline = now + limits_.linger;
  }
  if (phase != Phase::Closing && phase != Phase::Done) return;
  if (c.ws.output().empty() && c.stage == Stage::Answering) {
    // Our last byte is out: the slot is free again within the linger time, whatever the peer does.
    if (!Enter(c, Stage::Flushed, now)) return Close(c);
    c.deadline = std::min(c.deadline, now + limits_.linger);
  }
  if (phase != Phase::Done || !c.ws.output().empty()) return;
  if (c.stage == Stage::PeerEnded) return Close(c);
  // All said: shut our side and wait briefly for the peer to close, so that nothing it still
  // sends turns our close into a reset that could destroy the reply in flight.
  if (c.stage == Stage::Flushed) {
    platform::net::ShutdownSending(c.fd);
    if (!Enter(c, Stage::Shut, now)) return Close(c);
  }
}

void CSocketTcpS::Close(Connection& c) {
  Forget(c);
  CloseSocket(c.fd);
}

void CSocketTcpS::CloseAll() {
  Clock::time_point now = Clock::now();
  for (auto& c : connections_) {
    c->ws.Abandon();
    WriteTo(*c, now);
    Close(*c);
  }
  connections_.clear();
  openConnections_.store(0, std::memory_order_release);
}

}  // namespace service
