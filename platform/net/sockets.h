#pragma once
// The socket calls of the local service: a TCP listener on a loopback address, its connections,
// a wake-up signal and the wait for all of them. Every descriptor is non-blocking and is not
// inherited by child processes. Failures leave errno as the system set it.
#include <sys/types.h>

#include <cstddef>
#include <string>

struct pollfd;

namespace platform::net {

// A listening TCP socket on `address` (an IPv4 loopback address, or "::1" for an IPv6 socket that
// takes IPv6 alone) and `port` (0: any free one), or -1 (errno EINVAL for another address).
// TIME_WAIT connections do not keep it from binding; the port is never shared.
int ListenOnLoopback(const std::string& address, int port, int backlog);
// Why the last ListenOnLoopback failed: the address is taken, the machine lacks it (no IPv6
// loopback), or another fault.
enum class ListenFault { Taken, Missing, Other };
ListenFault LastListenFault();
// The port a socket is bound to, or 0.
int BoundPort(int fd);

// One waiting connection of `listener` with Nagle's delay off, or -1 (errno EAGAIN: none).
int AcceptConnection(int listener);
// recv and send without blocking and without SIGPIPE.
ssize_t Receive(int fd, char* buffer, size_t size);
ssize_t SendSome(int fd, const char* data, size_t size);
// Our side sends no more (FIN); the peer may still send.
void ShutdownSending(int fd);
// Closes `fd` (if open) and sets it to -1; Reset closes with a reset, leaving no TIME_WAIT.
void CloseSocket(int& fd);
void ResetSocket(int& fd);

// An event descriptor that wakes a Wait from any thread.
int MakeWakeSignal();
void RaiseWakeSignal(int fd);
void ClearWakeSignal(int fd);

// poll.
int Wait(pollfd* fds, size_t count, int timeoutMs);

}  // namespace platform::net
