#pragma once
// The socket calls of the local service: TCP listeners on the loopback addresses, their
// connections and a wake-up signal, with results in the service's terms (IoStatus), not the
// system's error numbers. Every descriptor is non-blocking and is not inherited by child
// processes. Poller (poller.h) waits for them.
#include <cstddef>
#include <string>

namespace platform::net {

// How a socket call ended.
enum class IoStatus {
  Done,              // bytes moved, a connection taken, or a wait over
  WouldBlock,        // nothing now: wait
  Interrupted,       // a signal came, or a connection went before it was taken: try again
  OutOfDescriptors,  // no descriptor (or memory) is left to the process or the system
  Closed,            // the peer has ended its data
  Failed,            // the connection failed (reset, gone) or another fault
};

struct IoResult {
  IoStatus status = IoStatus::Failed;
  size_t bytes = 0;  // Done: how many
  int error = 0;     // the system's error number, for a log or the server's callback; 0 for none
};

// A listening TCP socket on `address` (an IPv4 loopback address, or "::1" for an IPv6 socket that
// takes IPv6 alone) and `port` (0: any free one), or -1. TIME_WAIT connections do not keep it
// from binding; the port is never shared.
int ListenOnLoopback(const std::string& address, int port, int backlog);

// Listeners on `address` (an IPv4 loopback address) and on [::1] at the same port: `port`, or for
// 0 a free one where both are free. Where the machine has no IPv6 loopback, the IPv4 one alone
// (ipv6 -1, noIpv6 set). On failure both are -1 and `failure` names the address and port that
// could not be listened on ("127.0.0.1:26748", "[::1]:26748").
struct Listeners {
  int ipv4 = -1;
  int ipv6 = -1;
  bool noIpv6 = false;
  std::string failure;
};
Listeners ListenOnBothLoopbacks(const std::string& address, int port, int backlog);

// When a program of another account of this machine listens where `failure` (as Listeners names
// it) could not be listened on (the kernel names the owner), what that means for the user, in
// UTF-8: "127.0.0.1:26748 已被另一个账户（用户 nobody，uid 65534）占用，该账户的程序可以回答网页的请求。"
// Empty when the listener is this user's own, or none is found.
std::string AnotherAccountListens(const std::string& failure);

// The port a socket is bound to, or 0.
int BoundPort(int fd);

// One waiting connection of `listener` with Nagle's delay off (fd), or why there is none.
struct Accepted {
  IoStatus status = IoStatus::Failed;
  int fd = -1;
};
Accepted Accept(int listener);
// Whether the peer of an accepted loopback connection is a socket of this process's user
// (peer_owner.h); false when the kernel cannot say.
bool PeerIsThisUser(int fd);

// recv and send without blocking and without SIGPIPE.
IoResult Receive(int fd, char* buffer, size_t size);
IoResult Send(int fd, const char* data, size_t size);
// Our side sends no more (FIN); the peer may still send.
void ShutdownSending(int fd);
// Closes `fd` (if open) and sets it to -1; Reset closes with a reset, leaving no TIME_WAIT.
void CloseSocket(int& fd);
void ResetSocket(int& fd);

// An event descriptor that wakes a Poller's wait from any thread.
int MakeWakeSignal();
void RaiseWakeSignal(int fd);
void ClearWakeSignal(int fd);

}  // namespace platform::net
