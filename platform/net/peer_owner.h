#pragma once
// Which account owns the other end of a TCP connection on this machine. A TCP socket on the
// loopback address is open to every account; the kernel knows who made each socket.
#include <sys/types.h>

#include <optional>

namespace platform::net {

// Where the answer comes from: the kernel's socket diagnostics (netlink), the /proc/net/tcp and
// /proc/net/tcp6 tables, or the first of the two that answers.
enum class OwnerSource { Any, SockDiag, ProcTable };

// The owner of the local socket at the far end of the connected TCP socket `fd` (one accepted
// from a loopback peer). Nothing when the peer is no socket of this machine's network namespace
// (or has already gone) or neither source answers.
std::optional<uid_t> PeerOwner(int fd, OwnerSource source = OwnerSource::Any);

}  // namespace platform::net
