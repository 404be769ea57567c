// The socket server on real sockets: one request and one reply per connection, then a clean
// close; slow, silent and vanishing clients; descriptors; stopping.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "service/peer_policy.h"
#include "service/socket_server.h"
#include "tests/service/client_frames.h"
#include "tests/service/idle_clients.h"
#include "tests/service/raw_client.h"
#include "tests/support/support.h"
#include "tests/support/tools.h"

using namespace service;
using namespace servicetest;
using namespace std::chrono_literals;

namespace {

// True when the server has closed (or reset) the connection within `limit`; what it still sent
// before is read and dropped.
bool Closed(RawClient& client, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{client.fd(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    char buffer[4096];
    if (::recv(client.fd(), buffer, sizeof buffer, 0) <= 0) return true;
  }
}

// A TCP socket listening on `address` (IPv4 or IPv6) and `port`, or -1. `share` asks for every
// kind of sharing the kernel offers (SO_REUSEADDR, SO_REUSEPORT), as a squatter would.
int ListenOn(const std::string& address, int port, bool share = false) {
  sockaddr_storage a{};
  socklen_t length;
  auto& in = reinterpret_cast<sockaddr_in&>(a);
  auto& in6 = reinterpret_cast<sockaddr_in6&>(a);
  if (::inet_pton(AF_INET, address.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof in;
  } else if (::inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof in6;
  } else {
    return -1;
  }
  int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (share) {
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  }
  if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(fd, 1) != 0)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

bool Ipv6Loopback() {
  int fd = ListenOn("::1", 0);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

int BoundPort(int fd) {
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port
                                       : reinterpret_cast<sockaddr_in&>(a).sin_port);
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

class Server : public ::testing::Test {
 protected:
  Server() { ::setenv("KETRAVO_HOME", (home_.path() / "data").c_str(), 1); }
  ~Server() override {
    server_.Stop();
    SetOriginAsker(nullptr);
    ::unsetenv("KETRAVO_HOME");
  }

  void Start(CSocketTcpS::Limits limits = {}) {
    server_.SetLimits(limits);
    ASSERT_TRUE(server_.StartServer("127.0.0.1", 0, Callbacks(), this));
    port_ = server_.Port();
    ASSERT_GT(port_, 0);
  }
  static RequestCallbacks Callbacks() {
    return {&Server::Event, [](uint64_t) {}};
  }
  std::string Upgrade() { return UpgradeRequest("127.0.0.1:" + std::to_string(port_)); }
  std::string PageUpgrade(const std::string& origin) {
    return UpgradeRequest("127.0.0.1:" + std::to_string(port_), "Origin: " + origin + "\r\n");
  }

  // A stand-in for the user: records each question and leaves it open until the test answers.
  struct Question {
    std::string origin;
    std::function<void(OriginAnswer)> answer;
    bool closed = false;
  };
  void InstallUser() {
    SetOriginAsker([this](const std::string& question, std::function<void(OriginAnswer)> answered) {
      std::lock_guard lock(userMutex_);
      size_t from = platform::Gbk("网站 ").size();
      questions_.push_back({question.substr(from, question.find(' ', from) - from), std::move(answered)});
      size_t n = questions_.size() - 1;
      return [this, n] {
        std::lock_guard closing(userMutex_);
        questions_[n].closed = true;
      };
    });
  }
  size_t Asked() {
    std::lock_guard lock(userMutex_);
    return questions_.size();
  }
  Question AskedAt(size_t n) {
    std::lock_guard lock(userMutex_);
    return questions_.at(n);
  }
  void Answer(size_t n, OriginAnswer answer) { AskedAt(n).answer(answer); }

  // One whole exchange: upgrade, request, and everything the server sends until it closes.
  std::string Exchange(std::string_view message, bool answerClose = true,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return ExchangeFrame(TextFrame(message), answerClose, limit);
  }
  std::string ExchangeFrame(const std::string& frame, bool answerClose = true,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    RawClient client(port_);
    client.Send(Upgrade() + frame);
    std::string got = client.Read(kSwitchingProtocols.size(), limit);
    if (got != kSwitchingProtocols) return "no upgrade: " + got;
    got = client.Read(2, limit);  // the reply's header
    if (got.size() < 2) return "no reply";
    size_t length = static_cast<uint8_t>(got[1]) & 0x7F;
    got += client.Read(length, limit);
    if (answerClose) {
      std::string close = client.Read(4, limit);
      if (close != ServerClose(1000)) return "no close frame";
      client.Send(Masked(0x88, "\x03\xE8"));
      if (!client.ReadToEnd(limit).empty() || !client.eof()) return "not closed";
    }
    return got;
  }

  static int Event(int event, int, const char* data, int length, void* user) {
    auto* self = static_cast<Server*>(user);
    if (event == kEventData) {
      ++self->requests_;
      std::string request(data, static_cast<size_t>(length));
      if (self->hold_) self->hold_(request);
      std::string reply = "echo:" + request;
      self->server_.SendText(reply.data(), static_cast<int>(reply.size()));
    } else if (event == kEventStopped) {
      ++self->stopped_;
    }
    return 0;
  }

  testsupport::TempDir home_;
  std::mutex userMutex_;
  std::deque<Question> questions_;
  CSocketTcpS server_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<int> stopped_{0};
  std::function<void(const std::string&)> hold_;
};

}  // namespace

TEST_F(Server, AnswersOneRequestThenClosesCleanly) {
  Start();
  EXPECT_EQ(Exchange("hello"), ServerFrame(0x1, "echo:hello"));
  EXPECT_EQ(requests_, 1);
}

TEST_F(Server, AnswersTheFirstOfTwoRequestsOnly) {
  Start();
  RawClient client(port_);
  client.Send(Upgrade() + TextFrame("one") + TextFrame("two"));
  std::string expected = std::string(kSwitchingProtocols) + ServerFrame(0x1, "echo:one") + ServerClose(1000);
  EXPECT_EQ(client.Read(expected.size()), expected);
  client.Send(Masked(0x88, "\x03\xE8"));
  EXPECT_EQ(client.ReadToEnd(), "");
  EXPECT_TRUE(client.eof());
  EXPECT_EQ(requests_, 1);
}

TEST_F(Server, ReplyTextIsCp936OnTheCallbackSideAndUtf8OnTheWire) {
  Start();
  // "echo:" + the request: the request's bytes are taken as CP936 on the way back, so bytes that
  // are no CP936 character still leave as valid UTF-8 (U+FFFD). (They are no UTF-8 either: a
  // text frame would be refused, a binary one is taken.)
  std::string got = ExchangeFrame(Masked(0x82, "\xD6\xD0\xFF"));  // 中 in CP936, then a byte no CP936 text holds
  EXPECT_EQ(got, ServerFrame(0x1, "echo:中\xEF\xBF\xBD"));
}

TEST_F(Server, SilentAndSlowClientsHoldNobodyUp) {
  Start({.request = 1000ms, .reply = 5000ms, .linger = 200ms});
  RawClient silent(port_);
  RawClient slow(port_);
  slow.Send("GET / HTTP/1.1\r\n");
  // Others are served at once.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Exchange("x"), ServerFrame(0x1, "echo:x"));
  // The silent and the slow one are dropped when their time is up.
  EXPECT_EQ(silent.ReadToEnd(20s), "");
  EXPECT_TRUE(silent.eof());
  EXPECT_EQ(slow.ReadToEnd(20s), "");
  EXPECT_TRUE(slow.eof());
  // An upgraded client that sends half a frame gets a close frame "going away".
  RawClient half(port_);
  half.Send(Upgrade() + TextFrame("abcdef").substr(0, 5));
  std::string expected = std::string(kSwitchingProtocols) + ServerClose(1001);
  EXPECT_EQ(half.ReadToEnd(20s), expected);
}

TEST_F(Server, IdleSocketsInEverySlotStallNobodyForLong) {
  // Idle sockets would hold their slots for the whole request limit; they must be gone sooner.
  Start({.upgrade = 2000ms, .request = 120s, .reply = 5000ms, .linger = 200ms});
  std::vector<std::unique_ptr<RawClient>> idle;
  for (size_t i = 0; i < CSocketTcpS::kMaxConnections; ++i) {
    idle.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(idle.back()->connected());
  }
  // A client that sends its upgrade at once, as a browser does, is served within its limit.
  EXPECT_EQ(Exchange("page", true, 60s), ServerFrame(0x1, "echo:page"));
  for (auto& client : idle) EXPECT_TRUE(Closed(*client, 20s));
}

TEST_F(Server, AClientThatNeverReadsItsPongsIsDropped) {
  // Only the pongs' limit may drop the flood; the other clients have all the time a loaded machine
  // needs for their close (a short linger resets a client that answers the close frame late).
  Start({.upgrade = 60s, .request = 120s, .reply = 60s, .linger = 30s});
  std::atomic<size_t> sent{0};
  std::atomic<bool> dropped{false};
  std::thread flood([&] {
    RawClient client(port_);
    client.Send(Upgrade());
    std::string burst;
    for (int i = 0; i < 512; ++i) burst += Masked(0x89, std::string(125, 'p'));
    // Without a limit the service would read and answer all of it, and hold every pong.
    constexpr size_t kFar = size_t{512} << 20;
    while (sent < kFar) {
      if (!client.Send(burst)) {
        dropped = true;
        return;
      }
      sent += burst.size();
    }
  });
  // Others are served meanwhile.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return sent > (size_t{1} << 20) || dropped; }));
  EXPECT_EQ(Exchange("meanwhile"), ServerFrame(0x1, "echo:meanwhile"));
  flood.join();
  EXPECT_TRUE(dropped) << sent << " bytes of pings sent";
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server_.OpenConnections() == 0; }));
  EXPECT_EQ(Exchange("after"), ServerFrame(0x1, "echo:after"));
}

TEST_F(Server, TimeSpentServingDoesNotCountAgainstWaitingClients) {
  Start({.request = 1000ms, .reply = 5000ms, .linger = 200ms});
  std::atomic<bool> holding{false};
  hold_ = [&](const std::string& request) {
    if (request == "slow") {
      holding = true;
      std::this_thread::sleep_for(2500ms);
    }
  };
  std::thread first([&] { EXPECT_EQ(Exchange("slow"), ServerFrame(0x1, "echo:slow")); });
  bool arrived = testsupport::WaitUntil([&] { return holding.load(); });
  EXPECT_TRUE(arrived) << "the slow request never arrived";
  // This client connects while the service is busy for longer than the request limit.
  if (arrived) {
    EXPECT_EQ(Exchange("next"), ServerFrame(0x1, "echo:next"));
  }
  first.join();
}

TEST_F(Server, ServesItsOwnUserOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "a client of another account needs root (setpriv) to start it";
  if (testsupport::RunCommand("command -v setpriv").output.empty()) GTEST_SKIP() << "setpriv is not installed";
  Start();
  // A client of the account "nobody" sends a whole request at once to each loopback address and
  // reads until it is closed; then it tries to listen on each at the service's port, with every
  // kind of sharing.
  std::string script =
      "import socket,sys\n"
      "port=int(sys.argv[2])\n"
      "addresses=['127.0.0.1','::1'] if sys.argv[3]=='1' else ['127.0.0.1']\n"
      "for a in addresses:\n"
      "  s=socket.create_connection((a,port))\n"
      "  s.sendall(bytes.fromhex(sys.argv[1]))\n"
      "  s.settimeout(30)\n"
      "  got=b''\n"
      "  while True:\n"
      "    try: b=s.recv(65536)\n"
      "    except ConnectionResetError: break\n"
      "    if not b: break\n"
      "    got+=b\n"
      "  print(a, 'closed', len(got))\n"
      "for a in addresses+['0.0.0.0','::']:\n"
      "  s=socket.socket(socket.AF_INET6 if ':' in a else socket.AF_INET)\n"
      "  s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
      "  s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEPORT,1)\n"
      "  try:\n"
      "    s.bind((a,port))\n"
      "    s.listen()\n"
      "    print(a, 'bound')\n"
      "  except OSError as e: print(a, 'refused')\n";
  testsupport::WriteFile(home_ / "nobody.py", script);
  std::string hex;
  for (unsigned char c : Upgrade() + TextFrame("x")) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  bool six = Ipv6Loopback();
  // The script comes on standard input, which the shell opens as root.
  auto run = testsupport::RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 - " + hex +
                                     " " + std::to_string(port_) + (six ? " 1" : " 0") + " < " +
                                     testsupport::ShellQuote((home_ / "nobody.py").string()) + " 2>&1");
  EXPECT_EQ(run.output, six ? "127.0.0.1 closed 0\n::1 closed 0\n127.0.0.1 refused\n::1 refused\n0.0.0.0 refused\n"
                              ":: refused\n"
                            : "127.0.0.1 closed 0\n127.0.0.1 refused\n0.0.0.0 refused\n:: refused\n");
  EXPECT_EQ(requests_, 0);
  // The service's own user is served.
  EXPECT_EQ(Exchange("own"), ServerFrame(0x1, "echo:own"));
}

TEST_F(Server, PlainHttpGets400AndNoCallback) {
  Start();
  RawClient client(port_);
  client.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n");
  std::string reply = client.ReadToEnd();
  EXPECT_EQ(reply.substr(0, 25), "HTTP/1.1 400 Bad Request\r");
  EXPECT_EQ(requests_, 0);
}

TEST_F(Server, CurlGets400AndNoCallback) {
  if (testsupport::RunCommand("command -v curl").output.empty())
    KETRAVO_SKIP_WITHOUT_TOOL("curl is not installed: run scripts/setup");
  Start();
  auto curl =
      testsupport::RunCommand("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port_) + "/");
  EXPECT_EQ(curl.output, "400");
  EXPECT_EQ(requests_, 0);
}

TEST_F(Server, RefusedHostNeverReachesTheCallback) {
  Start();
  RawClient client(port_);
  client.Send(UpgradeRequest("evil.example:" + std::to_string(port_)) + TextFrame("x"));
  EXPECT_EQ(client.ReadToEnd().substr(0, 22), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(requests_, 0);
}

TEST_F(Server, VanishingClientsLeaveNoDescriptorBehind) {
  ::signal(SIGPIPE, SIG_DFL);  // a send to a vanished peer must not raise it
  Start({.request = 2000ms, .reply = 2000ms, .linger = 200ms});
  Exchange("warm up");
  // The server closes its side of the warm-up connection a moment after the client's close.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return server_.OpenConnections() == 0; }));
  int before = OpenDescriptors();
  const std::string upgrade = Upgrade();
  for (int i = 0; i < 10000; ++i) {
    RawClient client(port_);
    ASSERT_TRUE(client.connected()) << i;
    switch (i % 8) {
      case 0:  // connects and goes
        break;
      case 1:  // half a handshake
        client.Send(upgrade.substr(0, 30));
        break;
      case 2:  // upgrade, then gone mid-frame
        client.Send(upgrade + TextFrame("abcdef").substr(0, 4));
        break;
      case 3:  // a request, gone before the reply
        client.Send(upgrade + TextFrame("x"));
        break;
      case 4:  // junk
        client.Send(std::string(100, '\x81'));
        break;
      case 5:  // a reset with a request in flight
        client.Send(upgrade + TextFrame("y"));
        {
          linger l{1, 0};
          ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        break;
      default:  // a whole exchange, closed without the closing handshake
        client.Send(upgrade + TextFrame("z"));
        client.Read(kSwitchingProtocols.size() + 7);
        break;
    }
  }
  EXPECT_EQ(Exchange("still here"), ServerFrame(0x1, "echo:still here"));
  // Connections in their last phase are closed within the linger time; then every descriptor
  // the server opened is closed again.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return server_.OpenConnections() == 0; }));
  EXPECT_EQ(OpenDescriptors(), before);
}

// Both loopback addresses at one port: [::1] is served as 127.0.0.1 is, and while the server runs
// nobody else can listen on either at its port, whatever sharing it asks for.
TEST_F(Server, HoldsBothLoopbackAddressesAtItsPort) {
  if (!Ipv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  Start();
  for (const char* host : {"[::1]", "localhost", "127.0.0.1"}) {
    RawClient six(port_, AF_INET6);
    ASSERT_TRUE(six.connected());
    six.Send(UpgradeRequest(host + (":" + std::to_string(port_))) + TextFrame(host));
    std::string expected = std::string(kSwitchingProtocols) + ServerFrame(0x1, std::string("echo:") + host);
    EXPECT_EQ(six.Read(expected.size()), expected) << host;
  }
  for (const char* address : {"::1", "::", "127.0.0.1", "0.0.0.0"}) {
    int fd = ListenOn(address, port_, true);
    EXPECT_LT(fd, 0) << address;
    if (fd >= 0) ::close(fd);
  }
}

TEST_F(Server, RefusesABoundPortAndForeignAddresses) {
  Start();
  CSocketTcpS second;
  EXPECT_FALSE(second.StartServer("127.0.0.1", port_, Callbacks(), this));
  EXPECT_EQ(second.ListenFailure(), "127.0.0.1:" + std::to_string(port_));
  if (Ipv6Loopback()) {
    // Another program on [::1] at a port: the start fails naming it, and leaves 127.0.0.1 free.
    int held = -1, port = 0;
    for (int attempt = 0; attempt < 16 && held < 0; ++attempt) {
      held = ListenOn("::1", 0);
      port = BoundPort(held);
      int probe = ListenOn("127.0.0.1", port);
      if (probe < 0) {
        ::close(held);
        held = -1;
      } else {
        ::close(probe);
      }
    }
    ASSERT_GE(held, 0);
    CSocketTcpS third;
    EXPECT_FALSE(third.StartServer("127.0.0.1", port, Callbacks(), this));
    EXPECT_EQ(third.ListenFailure(), "[::1]:" + std::to_string(port));
    int free = ListenOn("127.0.0.1", port);
    EXPECT_GE(free, 0);
    ::close(free);
    ::close(held);
  }
  CSocketTcpS any;
  EXPECT_FALSE(any.StartServer("0.0.0.0", 0, Callbacks(), this));
  EXPECT_FALSE(any.StartServer("", 0, Callbacks(), this));
  EXPECT_FALSE(any.StartServer("192.168.1.1", 0, Callbacks(), this));
  // Without its leave callback (or its request callback) it does not start at all.
  EXPECT_FALSE(any.StartServer("127.0.0.1", 0, {&Server::Event, nullptr}, this));
  EXPECT_FALSE(any.StartServer("127.0.0.1", 0, {nullptr, [](uint64_t) {}}, this));
}

TEST_F(Server, StopsWithAnIdleClientAndWithARequestHeldByADialog) {
  Start();
  RawClient idle(port_);
  idle.Send("GET / HTTP/1.1\r\n");
  std::mutex mutex;
  std::condition_variable changed;
  bool inDialog = false, cancelled = false;
  hold_ = [&](const std::string&) {
    std::unique_lock lock(mutex);
    inDialog = true;
    changed.notify_all();
    changed.wait(lock, [&] { return cancelled; });
  };
  server_.SetCancelHook([&] {
    std::lock_guard lock(mutex);
    cancelled = true;
    changed.notify_all();
  });
  RawClient waiting(port_);
  waiting.Send(Upgrade() + TextFrame("held"));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return inDialog; }));
  }
  auto start = std::chrono::steady_clock::now();
  server_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // at once, not after a deadlock
  EXPECT_EQ(stopped_, 1);
  server_.Stop();  // twice is harmless
  EXPECT_EQ(stopped_, 1);
  server_.SetCancelHook(nullptr);
  // Every connection is closed; the held one still got its answer.
  EXPECT_TRUE(idle.ReadToEnd().empty());
  EXPECT_TRUE(idle.eof());
  std::string got = waiting.ReadToEnd();
  EXPECT_NE(got.find(ServerFrame(0x1, "echo:held")), std::string::npos);
  EXPECT_TRUE(waiting.eof());
}

TEST_F(Server, ChildProcessesInheritNoSocket) {
  Start();
  RawClient client(port_);
  client.Send(Upgrade());
  client.Read(kSwitchingProtocols.size());
  auto listing = testsupport::RunCommand("ls -l /proc/self/fd");
  EXPECT_EQ(listing.output.find("socket:"), std::string::npos) << listing.output;
}

// ---------------------------------------------------------------------------------------------
// Questions about new origins never hold the server.

namespace {

// The reply text of one exchange, or the status line the upgrade got.
std::string Outcome(RawClient& client, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::string head = client.Read(12, limit);
  if (head != kSwitchingProtocols.substr(0, 12)) return head;
  client.Read(kSwitchingProtocols.size() - 12, limit);
  std::string got = client.Read(2, limit);
  if (got.size() < 2) return "no reply";
  return client.Read(static_cast<uint8_t>(got[1]) & 0x7F, limit);
}

}  // namespace

TEST_F(Server, AnOpenQuestionHoldsOnlyItsOwnConnections) {
  InstallUser();
  ASSERT_TRUE(RememberOrigin("https://allowed.example", true));
  Start();
  RawClient first(port_), second(port_);
  first.Send(PageUpgrade("https://new.example") + TextFrame("first"));
  second.Send(PageUpgrade("https://NEW.example") + TextFrame("second"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Asked() == 1; }));
  // While it is open, local programs and allowed pages are served.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Exchange("local"), ServerFrame(0x1, "echo:local"));
    RawClient page(port_);
    page.Send(PageUpgrade("https://allowed.example") + TextFrame("page"));
    EXPECT_EQ(Outcome(page), "echo:page");
  }
  EXPECT_EQ(requests_, 6);
  // One question answers both connections of the origin; the answer is kept.
  EXPECT_EQ(AskedAt(0).origin, "https://new.example");
  Answer(0, OriginAnswer::Allow);
  EXPECT_EQ(Outcome(first), "echo:first");
  EXPECT_EQ(Outcome(second), "echo:second");
  EXPECT_EQ(Asked(), 1u);
  EXPECT_EQ(LookupOrigin("https://new.example"), OriginDecision::Allow);
}

TEST_F(Server, AQuestionWhosePageHasGoneIsTakenDownAndNothingKept) {
  InstallUser();
  Start();
  {
    RawClient page(port_);
    page.Send(PageUpgrade("https://leaving.example") + TextFrame("x"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Asked() == 1; }));
  }
  EXPECT_TRUE(testsupport::WaitUntil([&] { return AskedAt(0).closed; }));
  Answer(0, OriginAnswer::Allow);  // too late: ignored
  EXPECT_EQ(LookupOrigin("https://leaving.example"), OriginDecision::Undecided);
  // The page comes back and is asked again.
  RawClient again(port_);
  again.Send(PageUpgrade("https://leaving.example") + TextFrame("again"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Asked() == 2; }));
  Answer(1, OriginAnswer::Deny);
  EXPECT_EQ(Outcome(again), "HTTP/1.1 403");
  EXPECT_EQ(LookupOrigin("https://leaving.example"), OriginDecision::Deny);
  EXPECT_EQ(requests_, 0);
}

TEST_F(Server, TwentyNewOriginsAtOnceMakeOneQuestionEightWaitingAndElevenRefusals) {
  InstallUser();
  Start();
  std::vector<std::unique_ptr<RawClient>> pages;
  for (int i = 0; i < 20; ++i) {
    pages.push_back(std::make_unique<RawClient>(port_));
    pages.back()->Send(PageUpgrade("https://site" + std::to_string(i) + ".example") + TextFrame("x"));
  }
  // Eleven are refused while the first question is still open; nine wait.
  std::vector<std::string> heads(pages.size());
  std::vector<size_t> refused;
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    for (size_t i = 0; i < pages.size(); ++i) heads[i] += pages[i]->Read(12 - heads[i].size(), 5ms);
    refused.clear();
    for (size_t i = 0; i < pages.size(); ++i)
      if (heads[i] == "HTTP/1.1 403") refused.push_back(i);
    return refused.size() >= 11;
  }));
  for (size_t i = 0; i < pages.size(); ++i) {
    if (heads[i] != "HTTP/1.1 403") {
      EXPECT_EQ(heads[i], "") << i;
    }
  }
  EXPECT_EQ(refused.size(), 11u);
  EXPECT_EQ(Asked(), 1u);
  EXPECT_FALSE(AskedAt(0).closed);
  // The nine others are asked one after the other: "not now" and "拒绝" alike refuse.
  for (size_t n = 0; n < 9; ++n) {
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Asked() == n + 1; })) << n;
    Answer(n, n % 2 ? OriginAnswer::Deny : OriginAnswer::NotNow);
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    if (std::find(refused.begin(), refused.end(), i) == refused.end()) {
      EXPECT_EQ(pages[i]->Read(12, 30s), "HTTP/1.1 403") << i;
    }
  }
  EXPECT_EQ(Asked(), 9u);
  // Only "拒绝" is kept.
  int kept = 0;
  for (int i = 0; i < 20; ++i)
    kept += LookupOrigin("https://site" + std::to_string(i) + ".example") == OriginDecision::Deny;
  EXPECT_EQ(kept, 4);
}

TEST_F(Server, AnUnansweredQuestionEndsAsNotNowWhenItsTimeIsUp) {
  InstallUser();
  Start({.question = 300ms});
  RawClient page(port_);
  page.Send(PageUpgrade("https://slow.example") + TextFrame("x"));
  EXPECT_EQ(Outcome(page), "HTTP/1.1 403");
  EXPECT_TRUE(AskedAt(0).closed);
  EXPECT_EQ(LookupOrigin("https://slow.example"), OriginDecision::Undecided);
}

// ---------------------------------------------------------------------------------------------
// Slots.

TEST_F(Server, ReconnectingIdleUpgradedClientsKeepNobodyOut) {
  Start();
  IdleClients idlers(port_, 200, Upgrade());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return idlers.reconnects() > 200; }, 60s));
  // A client that sends its request once upgraded, as real clients do, gets its reply. The server
  // keeps a newcomer only for its settling time before the idlers may push it out: a loaded
  // machine may not run the test's thread that soon, and then the client comes again, as a page
  // would; it is served within a few tries.
  for (int i = 0; i < 20; ++i) {
    std::string got;
    for (int attempt = 0; attempt < 10; ++attempt) {
      RawClient client(port_);
      client.Send(Upgrade());
      got = client.Read(kSwitchingProtocols.size(), 30s);
      if (got == kSwitchingProtocols) {
        client.Send(TextFrame("real"));
        got += client.Read(ServerFrame(0x1, "echo:real").size(), 30s);
      }
      if (!client.eof() && !client.reset()) break;  // served, or a failure other than being pushed out
    }
    EXPECT_EQ(got, std::string(kSwitchingProtocols) + ServerFrame(0x1, "echo:real")) << i;
  }
}

TEST_F(Server, AnsweredConnectionsFreeTheirSlotsWhateverTheClientDoes) {
  // The reply limit is long; a client that never answers the close frame is gone after the linger.
  Start({.reply = 120s, .linger = 1000ms});
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 100; ++i) {
    silent.push_back(std::make_unique<RawClient>(port_));
    silent.back()->Send(Upgrade() + TextFrame("x"));
    EXPECT_EQ(Outcome(*silent.back()), "echo:x") << i;
  }
  EXPECT_EQ(Exchange("last"), ServerFrame(0x1, "echo:last"));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server_.OpenConnections() == 0; }, 60s));
  // Closed, not reset, so that nothing they had still to read was lost.
  for (auto& client : silent) {
    EXPECT_EQ(client->ReadToEnd(), ServerClose(1000));
    EXPECT_TRUE(client->eof());
  }
}

TEST_F(Server, OneOriginHoldsAtMostEightConnections) {
  ASSERT_TRUE(RememberOrigin("https://greedy.example", true));
  Start({.request = 120s});
  std::vector<std::unique_ptr<RawClient>> greedy;
  for (int i = 0; i < 12; ++i) {
    greedy.push_back(std::make_unique<RawClient>(port_));
    greedy.back()->Send(PageUpgrade("https://greedy.example"));
    ASSERT_EQ(greedy.back()->Read(kSwitchingProtocols.size()), kSwitchingProtocols) << i;
  }
  // The four idle the longest went for the newer ones.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Closed(*greedy[i], i < 4 ? 30s : 500ms), i < 4) << i;
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server_.OpenConnections() == 8; }));
  // The others are served as usual, and the eight can still send their requests.
  EXPECT_EQ(Exchange("local"), ServerFrame(0x1, "echo:local"));
  greedy[11]->Send(TextFrame("late"));
  EXPECT_EQ(greedy[11]->Read(ServerFrame(0x1, "echo:late").size()), ServerFrame(0x1, "echo:late"));
}

// ---------------------------------------------------------------------------------------------
// Turns.

TEST_F(Server, PagesTakeTurnsWithTheLibrary) {
  ASSERT_TRUE(RememberOrigin("https://busy.example", true));
  ASSERT_TRUE(RememberOrigin("https://other.example", true));
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> served;
  size_t released = 0;
  // Each request holds the library, as a dialog does, until the test lets it go.
  hold_ = [&](const std::string& request) {
    std::unique_lock lock(mutex);
    served.push_back(request);
    changed.notify_all();
    changed.wait(lock, [&] { return released >= served.size(); });
  };
  Start({.request = 120s});
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 8; ++i) {
    busy.push_back(std::make_unique<RawClient>(port_));
    busy.back()->Send(PageUpgrade("https://busy.example") + TextFrame("busy" + std::to_string(i)));
  }
  auto servedCount = [&] {
    std::lock_guard lock(mutex);
    return served.size();
  };
  ASSERT_TRUE(testsupport::WaitUntil([&] { return servedCount() == 1; }));
  for (auto& client : busy) ASSERT_EQ(client->Read(kSwitchingProtocols.size()), kSwitchingProtocols);
  RawClient other(port_);
  other.Send(PageUpgrade("https://other.example") + TextFrame("other"));
  ASSERT_EQ(other.Read(kSwitchingProtocols.size()), kSwitchingProtocols);
  // A local program's request too, while the busy page holds the library.
  RawClient local(port_);
  local.Send(Upgrade() + TextFrame("local"));
  ASSERT_EQ(local.Read(kSwitchingProtocols.size()), kSwitchingProtocols);
  // Let the requests go one at a time.
  for (size_t n = 1; n <= 10; ++n) {
    {
      std::lock_guard lock(mutex);
      released = n;
    }
    changed.notify_all();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return servedCount() > n || n == 10; })) << n;
  }
  std::vector<std::string> order;
  {
    std::lock_guard lock(mutex);
    order = served;
  }
  ASSERT_EQ(order.size(), 10u);
  auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  // The busy page's first request held the library when the others came; at most one more of
  // its requests, the one queued already, went before each of them.
  EXPECT_LE(at("other"), 2) << testing::PrintToString(order);
  EXPECT_LE(at("local"), 3) << testing::PrintToString(order);
  EXPECT_EQ(other.Read(ServerFrame(0x1, "echo:other").size()), ServerFrame(0x1, "echo:other"));
  for (int i = 0; i < 8; ++i) {
    std::string reply = ServerFrame(0x1, "echo:busy" + std::to_string(i));
    EXPECT_EQ(busy[i]->Read(reply.size()), reply);
  }
}
