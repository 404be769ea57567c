#pragma once
// Which account owns the other end of a TCP connection on this machine. A TCP socket on the
// loopback address is open to every account; the kernel knows who made each socket.
#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::net {

// Where the answer comes from: the kernel's socket diagnostics (netlink), the /proc/net/tcp and
// /proc/net/tcp6 tables, or the first of the two that answers.
enum class OwnerSource { Any, SockDiag, ProcTable };

// The owner of the local socket at the far end of the connected TCP socket `fd` (one accepted
// from a loopback peer). Nothing when the peer is no socket of this machine's network namespace
// (or has already gone) or neither source answers.
std::optional<uid_t> PeerOwner(int fd, OwnerSource source = OwnerSource::Any);

// The owner of the TCP socket that listens at `address` (an IPv4 address, or an IPv6 one such as
// "::1") and `port`, from /proc/net/tcp and /proc/net/tcp6; where none listens at that address,
// the owner of one that takes it with every address at the port (0.0.0.0, [::], and for IPv4
// also its [::ffff:a.b.c.d] form), which keeps it from being bound as well. Nothing when no
// listener is found.
std::optional<uid_t> ListenerOwner(const std::string& address, int port);

}  // namespace platform::net
