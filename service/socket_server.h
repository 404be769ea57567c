#pragma once
// The service's socket server: TCP listeners on both loopback addresses (127.0.0.1 and [::1], at
// one port, so that no other account can answer for localhost) with a thread of its own.
// The thread waits for every open connection at once (so a slow or silent client holds nobody up)
// and serves only the peers of its own user. Whole requests go to the event callback one at a
// time on a second thread, the library's, in turns by origin, so that neither a dialog of the
// library nor a question to the user ever holds the server thread. The door's policy is in plain
// classes that this thread drives (service/door/): who holds a place (Admission), whose request
// the library takes next (LibraryTurns), and where each connection stands (Stage).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/ws_connection.h"

namespace service {

// Callback events.
enum SocketEvent : int {
  kEventClosed = 0,   // a connection ended before its request was whole; error = the system's error number or 0
                      // (on the server thread)
  kEventData = 2,     // a request: data and length are its UTF-8 message, not NUL-terminated
                      // (on the library thread, one at a time)
  kEventStopped = 3,  // the server has stopped (on the thread that stopped it)
};

using SocketCallback = int (*)(int event, int error, const char* data, int length, void* user);

// What serves the server's requests; both are required.
struct RequestCallbacks {
  // The events above.
  SocketCallback serve = nullptr;
  // On the server thread when the connection whose request the library serves goes (a hang-up, a
  // reset, the end of its data), with the request's job number (CSocketTcpS::ServingJob): ends
  // the dialogs of that request. Its reply is dropped.
  std::function<void(uint64_t job)> left;
};

// The request handler's callback (request_handler.h).
int OnSocketEvent(int event, int error, const char* data, int length, void* user);
// The request handler's word that the request `job` has lost its connection: ends its dialogs.
void OnRequestLeft(uint64_t job);
// Both of the request handler's.
inline RequestCallbacks RequestHandler() { return {OnSocketEvent, OnRequestLeft}; }

// A listening socket served by a thread; the derived class says what the thread does.
class CSocketBase {
 public:
  CSocketBase();
  virtual ~CSocketBase();
  CSocketBase(const CSocketBase&) = delete;
  CSocketBase& operator=(const CSocketBase&) = delete;

  // Binds the listening socket (closing one from an earlier Open) and stores the callback.
  bool Open(int port, const std::string& address, SocketCallback callback, void* user);
  // The port the listening socket is bound to (useful when Open was given port 0).
  int Port() const { return port_; }
  // Wakes and joins the thread, closes the listening socket; then event 3. Safe to call twice.
  virtual void Stop();

 protected:
  virtual void ThreadProc() = 0;
  virtual bool CreateAndBind(int port, const std::string& address, int& fd) = 0;
  int CallCallback(int event, int error, const char* data, int length);
  bool StartThread();
  bool StopRequested() const { return stop_.load(std::memory_order_acquire); }
  bool Running() const { return thread_.joinable(); }

  int listenFd_ = -1;
  int wakeFd_ = -1;  // wakes the thread's wait (platform::net::MakeWakeSignal)

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  SocketCallback callback_ = nullptr;
  void* user_ = nullptr;
  int port_ = 0;
};

class Admission;
class ConnectionStages;
class LibraryThread;
class LibraryTurns;
class OriginQuestions;
enum class Stage : uint8_t;

class CSocketTcpS : public CSocketBase {
 public:
  static constexpr int kServicePort = 26748;

  CSocketTcpS();
  ~CSocketTcpS() override;

  // Open on `address` (an IPv4 loopback address) and on [::1] at the same port, serving requests
  // with `callbacks` (`user` goes to their events), then start the thread. Both callbacks are
  // required: false, with a line on standard error, when one is missing. Where the machine has
  // no IPv6 loopback, `address` alone (said once on standard error).
  bool StartServer(const std::string& address, int port, const RequestCallbacks& callbacks, void* user);
  // The same with the request handler's callbacks (RequestHandler()). (Who calls it links the
  // request handler.)
  bool StartServer(const std::string& address, int port = kServicePort) {
    return StartServer(address, port, RequestHandler(), this);
  }
  // After a failed start: the address and port that could not be listened on ("127.0.0.1:26748",
  // "[::1]:26748").
  const std::string& ListenFailure() const { return listenFailure_; }

  // Called from the callback: answers the request being served with `text` (CP936, cut at
  // `length` and at its first NUL) as one UTF-8 text frame, then closes the connection.
  bool SendText(const char* text, int length);

  // Judges each upgrade request; the default is the service's peer policy. kAskUser puts the
  // request's origin to the user (origin_questions.h).
  void SetPeerCheck(WsConnection::PeerCheck check) { peerCheck_ = std::move(check); }
  // Run by Stop before it joins the threads: ends a dialog that may hold a request.
  void SetCancelHook(std::function<void()> hook) { cancelHook_ = std::move(hook); }

  void Stop() override;

  // Time limits of a connection. The upgrade request must be whole within `upgrade` of the
  // connection being accepted (a browser sends it at once, so sockets that hold a slot and say
  // nothing go soon), the request message within `request` of the upgrade. The reply and the
  // closing handshake must be done within `reply`; once our last byte is sent the peer has
  // `linger` to close. A question about an origin is "not now" after `question`. A good upgrade
  // that waits for a place in its group gets one within `upgrade`, or, while the group's places
  // hold requests for us (with the library or its user), within `upgrade` of their being free,
  // and within `question` at the latest.
  // Set before StartServer.
  struct Limits {
    std::chrono::milliseconds upgrade{2000};
    std::chrono::milliseconds request{2000};
    std::chrono::milliseconds reply{10000};
    std::chrono::milliseconds linger{1000};
    std::chrono::milliseconds question{60000};
  };
  void SetLimits(const Limits& limits) { limits_ = limits; }

  // Open connections at most. When all are taken, the one idle the longest (waiting for its
  // client, not for us) is closed for a new one.
  static constexpr size_t kMaxConnections = 64;
  // Connections of one origin (and of the local programs, as one more) at most, the same way.
  static constexpr size_t kMaxConnectionsPerOrigin = 8;
  // Connections waiting for the user's answer about their origin hold at most half the places, so
  // that local programs and allowed pages always find some; those of one site (its sub-domains
  // together) as many as one origin's, so that one site cannot keep another from being asked.
  static constexpr size_t kMaxAskingConnections = kMaxConnections / 2;
  static constexpr size_t kMaxAskingConnectionsPerSite = kMaxConnectionsPerOrigin;
  // A connection whose unsent bytes grow past this (a client that sends pings and never reads
  // their pongs) is dropped.
  static constexpr size_t kMaxUnsentBytes = 4 * 1024 * 1024;

  // Called from the callback: the Origin of the connection whose request is being served (none
  // for a client that sent no Origin, a local program).
  const std::optional<std::string>& ServingOrigin() const;
  // Called from the callback: the request's job number, unique in the process, and whether its
  // connection has gone (set before the leave hook runs).
  uint64_t ServingJob() const;
  bool ServingLeft() const;
  // Connections whose socket is still open (any thread may ask).
  size_t OpenConnections() const { return openConnections_.load(std::memory_order_acquire); }

 protected:
  void ThreadProc() override;
  bool CreateAndBind(int port, const std::string& address, int& fd) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection;

  void AcceptPending(int listener, Clock::time_point now);
  int Admit(Connection& c, const HandshakeRequest& request);
  void AdmitWaiting(Clock::time_point now);
  void Evict(Connection& c);
  void ReadFrom(Connection& c);
  void WriteTo(Connection& c, Clock::time_point now);
  void Follow(Connection& c, Clock::time_point now);
  void Forget(Connection& c);
  void TakeDecisions(Clock::time_point now);
  void TakeReplies(Clock::time_point now);
  void Schedule();
  void Advance(Connection& c, Clock::time_point now);
  // Every stage is entered here; a move its table does not allow closes the connection.
  bool Enter(Connection& c, Stage to, Clock::time_point now);
  void Close(Connection& c);
  void CloseAll();
  Connection* Find(uint64_t id);
  void Wake();

  WsConnection::PeerCheck peerCheck_;
  Limits limits_;
  std::function<void()> cancelHook_;
  std::function<void(uint64_t)> leaveHook_;
  int listenFd6_ = -1;  // [::1]; -1 where the machine has no IPv6 loopback
  std::string listenFailure_;
  std::vector<std::unique_ptr<Connection>> connections_;
  uint64_t lastId_ = 0;
  uint64_t runningJob_ = 0;  // the number of the job with the library
  Clock::time_point acceptPausedUntil_{};
  std::atomic<size_t> openConnections_{0};
  // The server thread's, while it runs.
  std::unique_ptr<OriginQuestions> questions_;
  std::unique_ptr<Admission> admission_;
  std::unique_ptr<ConnectionStages> stages_;
  std::unique_ptr<LibraryTurns> turns_;
  std::unique_ptr<LibraryThread> library_;
};

}  // namespace service
