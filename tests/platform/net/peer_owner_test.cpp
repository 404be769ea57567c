// The owner of a loopback connection's peer, from both sources, for IPv4 and IPv6.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/net/peer_owner.h"

using platform::net::OwnerSource;
using platform::net::PeerOwner;

namespace {

struct Socket {
  int fd = -1;
  explicit Socket(int f) : fd(f) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// A listener on the loopback address of `family`, a client connected to it and the accepted end.
bool Connect(int family, int& listener, int& client, int& accepted) {
  sockaddr_storage address{};
  socklen_t length;
  if (family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(address);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof in;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    length = sizeof in6;
  }
  listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) return false;
  accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  return accepted >= 0;
}

}  // namespace

TEST(PeerOwner, BothSourcesNameTheOwnerOfALoopbackPeer) {
  for (int family : {AF_INET, AF_INET6}) {
    int l = -1, c = -1, a = -1;
    bool connected = Connect(family, l, c, a);
    Socket listener(l), client(c), accepted(a);
    if (!connected && family == AF_INET6) continue;  // a machine without IPv6 loopback
    ASSERT_TRUE(connected) << family;
    for (OwnerSource source : {OwnerSource::Any, OwnerSource::SockDiag, OwnerSource::ProcTable}) {
      std::optional<uid_t> owner = PeerOwner(accepted.fd, source);
      ASSERT_TRUE(owner.has_value()) << family << " " << static_cast<int>(source);
      EXPECT_EQ(*owner, ::geteuid());
    }
  }
}

TEST(PeerOwner, APeerThatHasGoneOrNoTcpSocketHasNoOwner) {
  int l = -1, c = -1, a = -1;
  ASSERT_TRUE(Connect(AF_INET, l, c, a));
  Socket listener(l), accepted(a);
  linger reset{1, 0};
  ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(c);  // reset: the client's socket is gone at once
  for (OwnerSource source : {OwnerSource::SockDiag, OwnerSource::ProcTable})
    EXPECT_FALSE(PeerOwner(accepted.fd, source).has_value()) << static_cast<int>(source);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_FALSE(PeerOwner(pair[0]).has_value());
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_FALSE(PeerOwner(-1).has_value());
}
