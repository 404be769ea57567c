// The owner of a loopback connection's peer, from both sources, for IPv4 and IPv6; the owner of a
// listener that keeps the service from its address, and what the user is told about it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/net/peer_owner.h"
#include "platform/net/sockets.h"
#include "tests/support/foreign_listener.h"

using platform::net::ListenerOwner;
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

namespace {

bool Ipv6Loopback() {
  int fd = platform::net::ListenOnLoopback("::1", 0, 1);
  platform::net::CloseSocket(fd);
  return fd >= 0;
}

}  // namespace

// Another account listens where the service would: at the address itself, or at every address of
// the port. The service's listeners cannot be made, and the failure names the account.
TEST(ListenerOwner, NamesTheAccountThatHoldsTheServiceAddress) {
  if (std::string why = testsupport::ForeignListener::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* held;     // where "nobody" listens
    const char* blocked;  // the address the service cannot take
  } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "127.0.0.1"}, {"::", "127.0.0.1"}, {"::1", "[::1]"}};
  bool six = Ipv6Loopback();
  for (const Case& c : cases) {
    if (!six && std::string(c.held).find(':') != std::string::npos) continue;
    SCOPED_TRACE(c.held);
    // [::1] alone held: a port whose 127.0.0.1 is free (another program may hold it by chance).
    bool checked = false;
    for (int attempt = 0; attempt < 20 && !checked; ++attempt) {
      testsupport::ForeignListener holder(c.held, 0);
      ASSERT_GT(holder.port(), 0);
      platform::net::Listeners listeners = platform::net::ListenOnBothLoopbacks("127.0.0.1", holder.port(), 4);
      std::string failure = std::string(c.blocked) + ":" + std::to_string(holder.port());
      if (listeners.failure != failure) {
        platform::net::CloseSocket(listeners.ipv4);
        platform::net::CloseSocket(listeners.ipv6);
        continue;
      }
      EXPECT_EQ(listeners.ipv4, -1);
      std::string address = c.blocked[0] == '[' ? "::1" : c.blocked;
      EXPECT_EQ(ListenerOwner(address, holder.port()), std::optional<uid_t>(testsupport::ForeignListener::kUid));
      EXPECT_EQ(platform::net::AnotherAccountListens(failure),
                failure + " 已被另一个账户（用户 nobody，uid 65534）占用，该账户的程序可以回答网页的请求。");
      checked = true;
    }
    EXPECT_TRUE(checked) << "the service's listeners were never kept from " << c.blocked;
  }
}

// Our own listener, a listener at another address and no listener at all name no other account.
TEST(ListenerOwner, OursOrNoneIsNoOtherAccount) {
  int ours = platform::net::ListenOnLoopback("127.0.0.1", 0, 1);
  ASSERT_GE(ours, 0);
  int port = platform::net::BoundPort(ours);
  EXPECT_EQ(ListenerOwner("127.0.0.1", port), std::optional<uid_t>(::geteuid()));
  EXPECT_EQ(platform::net::AnotherAccountListens("127.0.0.1:" + std::to_string(port)), "");
  EXPECT_EQ(ListenerOwner("127.0.0.2", port), std::nullopt);
  platform::net::CloseSocket(ours);
  for (const char* failure : {"", "127.0.0.1", "127.0.0.1:x", "[::1]:", "host:80"})
    EXPECT_EQ(platform::net::AnotherAccountListens(failure), "") << failure;
  if (std::string why = testsupport::ForeignListener::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  testsupport::ForeignListener other("127.0.0.2", 0);
  ASSERT_GT(other.port(), 0);
  EXPECT_EQ(ListenerOwner("127.0.0.1", other.port()), std::nullopt);
  EXPECT_EQ(ListenerOwner("127.0.0.2", other.port()), std::optional<uid_t>(testsupport::ForeignListener::kUid));
}
