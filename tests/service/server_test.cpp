// The socket server on real sockets: one request and one reply per connection, then a clean
// close; slow, silent and vanishing clients; descriptors; stopping.
#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/socket_server.h"
#include "tests/service/client_frames.h"
#include "tests/service/raw_client.h"
#include "tests/support/support.h"
#include "tests/support/tools.h"

using namespace service;
using namespace servicetest;
using namespace std::chrono_literals;

namespace {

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
  void Start(CSocketTcpS::Limits limits = {}) {
    server_.SetLimits(limits);
    ASSERT_TRUE(server_.StartServer("127.0.0.1", 0, &Server::Event, this));
    port_ = server_.Port();
    ASSERT_GT(port_, 0);
  }
  std::string Upgrade() { return UpgradeRequest("127.0.0.1:" + std::to_string(port_)); }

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
  for (auto& client : idle) {
    EXPECT_EQ(client->ReadToEnd(20s), "");
    EXPECT_TRUE(client->eof());
  }
}

TEST_F(Server, AClientThatNeverReadsItsPongsIsDropped) {
  Start({.upgrade = 2000ms, .request = 120s, .reply = 5000ms, .linger = 200ms});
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
  auto curl = testsupport::RunCommand("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                                      std::to_string(port_) + "/");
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

TEST_F(Server, RefusesABoundPortAndForeignAddresses) {
  Start();
  CSocketTcpS second;
  EXPECT_FALSE(second.StartServer("127.0.0.1", port_, &Server::Event, this));
  CSocketTcpS any;
  EXPECT_FALSE(any.StartServer("0.0.0.0", 0, &Server::Event, this));
  EXPECT_FALSE(any.StartServer("", 0, &Server::Event, this));
  EXPECT_FALSE(any.StartServer("192.168.1.1", 0, &Server::Event, this));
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
