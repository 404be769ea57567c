#include "platform/net/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace platform::net {
namespace {

// A TCP endpoint as both sources describe it: the family, the address in network byte order (an
// IPv4 address in the first 4 bytes) and the port in host byte order.
struct Endpoint {
  int family = AF_UNSPEC;
  uint8_t address[16] = {};
  uint16_t port = 0;
};

bool ToEndpoint(const sockaddr_storage& storage, Endpoint& out) {
  out = {};
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    std::memcpy(out.address, &in.sin_addr, 4);
    out.port = ntohs(in.sin_port);
  } else if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    std::memcpy(out.address, &in6.sin6_addr, 16);
    out.port = ntohs(in6.sin6_port);
  } else {
    return false;
  }
  out.family = storage.ss_family;
  return true;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// One exact lookup of the socket whose own end is `self` and whose far end is `other`.
std::optional<uid_t> OwnerBySockDiag(const Endpoint& self, const Endpoint& other) {
  Fd sock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (sock.get() < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = static_cast<uint8_t>(self.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(self.port);
  message.request.id.idiag_dport = htons(other.port);
  std::memcpy(message.request.id.idiag_src, self.address, sizeof self.address);
  std::memcpy(message.request.id.idiag_dst, other.address, sizeof other.address);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message))
    return std::nullopt;
  // The kernel answers at once; the wait only guards against a kernel that does not.
  pollfd ready{sock.get(), POLLIN, 0};
  if (::poll(&ready, 1, 1000) != 1) return std::nullopt;
  alignas(nlmsghdr) char buffer[8192];
  ssize_t received = ::recv(sock.get(), buffer, sizeof buffer, 0);
  if (received <= 0) return std::nullopt;
  int n = static_cast<int>(received);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (found->id.idiag_sport == htons(self.port) && found->id.idiag_dport == htons(other.port) &&
        std::memcmp(found->id.idiag_src, self.address, sizeof self.address) == 0 &&
        std::memcmp(found->id.idiag_dst, other.address, sizeof other.address) == 0)
      return static_cast<uid_t>(found->idiag_uid);
  }
  return std::nullopt;  // NLMSG_ERROR: no such socket
}

// "0100007F:1F90": the address as the kernel prints it (each 32-bit word of the network-order
// address in host byte order) and the port, both in hexadecimal.
std::string ProcText(const Endpoint& e) {
  std::string text;
  char word[16];
  size_t words = e.family == AF_INET ? 1 : 4;
  for (size_t i = 0; i < words; ++i) {
    uint32_t value;
    std::memcpy(&value, e.address + 4 * i, 4);
    std::snprintf(word, sizeof word, "%08" PRIX32, value);
    text += word;
  }
  std::snprintf(word, sizeof word, ":%04X", e.port);
  return text + word;
}

// The first of `wanted` (in the kernel's text) that a row of `path` in state `state` (two
// hexadecimal digits, or null for any) holds as its local address and that of its far end
// (null for any), with the row's owner.
struct Row {
  size_t index = 0;
  uid_t uid = 0;
};
std::optional<Row> FirstRow(const char* path, const std::vector<std::string>& wanted, const std::string* remote,
                            const char* state) {
  FILE* file = std::fopen(path, "re");
  if (!file) return std::nullopt;
  std::optional<Row> found;
  char line[512];
  // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
  while (std::fgets(line, sizeof line, file)) {
    char l[64], r[64], st[8];
    unsigned long uid;
    if (std::sscanf(line, " %*s %63s %63s %7s %*s %*s %*s %lu", l, r, st, &uid) != 4) continue;
    if ((remote && *remote != r) || (state && std::strcmp(st, state) != 0)) continue;
    for (size_t i = 0; i < wanted.size() && (!found || i < found->index); ++i)
      if (wanted[i] == l) found = Row{i, static_cast<uid_t>(uid)};
    if (found && found->index == 0) break;
  }
  std::fclose(file);
  return found;
}

std::optional<uid_t> OwnerByProcTable(const Endpoint& self, const Endpoint& other) {
  std::string remote = ProcText(other);
  std::optional<Row> row =
      FirstRow(self.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6", {ProcText(self)}, &remote, nullptr);
  return row ? std::optional<uid_t>(row->uid) : std::nullopt;
}

Endpoint EndpointOf(int family, const void* address, size_t size, uint16_t port) {
  Endpoint e;
  e.family = family;
  std::memcpy(e.address, address, size);
  e.port = port;
  return e;
}

}  // namespace

std::optional<uid_t> ListenerOwner(const std::string& address, int port) {
  constexpr const char* kListen = "0A";
  if (port <= 0 || port > 65535) return std::nullopt;
  auto p = static_cast<uint16_t>(port);
  in_addr v4;
  in6_addr v6;
  const in6_addr any6 = IN6ADDR_ANY_INIT;
  std::vector<std::string> tcp, tcp6;  // by preference: the address itself first
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    const in_addr any4{INADDR_ANY};
    tcp = {ProcText(EndpointOf(AF_INET, &v4, 4, p)), ProcText(EndpointOf(AF_INET, &any4, 4, p))};
    in6_addr mapped{};
    mapped.s6_addr[10] = mapped.s6_addr[11] = 0xFF;
    std::memcpy(&mapped.s6_addr[12], &v4, 4);
    tcp6 = {ProcText(EndpointOf(AF_INET6, &mapped, 16, p)), ProcText(EndpointOf(AF_INET6, &any6, 16, p))};
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    tcp6 = {ProcText(EndpointOf(AF_INET6, &v6, 16, p)), ProcText(EndpointOf(AF_INET6, &any6, 16, p))};
  } else {
    return std::nullopt;
  }
  // The first wanted row that listens (the address itself before the wildcard), IPv4 first.
  Row four{}, six{};
  bool hasFour = false, hasSix = false;
  if (std::optional<Row> row = tcp.empty() ? std::nullopt : FirstRow("/proc/net/tcp", tcp, nullptr, kListen)) {
    four = *row;
    hasFour = true;
  }
  if (hasFour && four.index == 0) return four.uid;
  if (std::optional<Row> row = FirstRow("/proc/net/tcp6", tcp6, nullptr, kListen)) {
    six = *row;
    hasSix = true;
  }
  if (hasSix && (six.index == 0 || !hasFour)) return six.uid;
  if (hasFour) return four.uid;
  return std::nullopt;
}

std::optional<uid_t> PeerOwner(int fd, OwnerSource source) {
  sockaddr_storage ours{}, theirs{};
  socklen_t length = sizeof ours;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &length) != 0) return std::nullopt;
  length = sizeof theirs;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return std::nullopt;
  Endpoint server, peer;
  if (!ToEndpoint(ours, server) || !ToEndpoint(theirs, peer) || server.family != peer.family) return std::nullopt;
  // The peer's socket: its own end is our far end.
  std::optional<uid_t> owner;
  if (source != OwnerSource::ProcTable) owner = OwnerBySockDiag(peer, server);
  if (!owner && source != OwnerSource::SockDiag) owner = OwnerByProcTable(peer, server);
  return owner;
}

}  // namespace platform::net
