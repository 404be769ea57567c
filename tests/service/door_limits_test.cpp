// The door's limits against the real socket server: a client that resets while served, origins
// that wait for the user, and an origin decided while one of its connections waited for room.
#include <poll.h>
#include <sys/socket.h>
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
#include "tests/service/raw_client.h"
#include "tests/support/support.h"

using namespace service;
using namespace servicetest;
using namespace std::chrono_literals;

namespace {

// Closes with a reset (SO_LINGER 0).
void Reset(RawClient& client) {
  linger l{1, 0};
  ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  client.Close();
}

class DoorLimits : public ::testing::Test {
 protected:
  DoorLimits() { ::setenv("KETRAVO_HOME", (home_.path() / "data").c_str(), 1); }
  ~DoorLimits() override {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    changed_.notify_all();
    server_.Stop();
    SetOriginAsker(nullptr);
    ::unsetenv("KETRAVO_HOME");
  }
  void Start(CSocketTcpS::Limits limits = {}) {
    server_.SetLimits(limits);
    ASSERT_TRUE(server_.StartServer("127.0.0.1", 0, &DoorLimits::Event, this));
    port_ = server_.Port();
  }
  std::string Upgrade() { return UpgradeRequest("127.0.0.1:" + std::to_string(port_)); }
  std::string PageUpgrade(const std::string& origin) {
    return UpgradeRequest("127.0.0.1:" + std::to_string(port_), "Origin: " + origin + "\r\n");
  }
  static int Event(int event, int, const char* data, int length, void* user) {
    auto* self = static_cast<DoorLimits*>(user);
    if (event != kEventData) return 0;
    std::string request(data, static_cast<size_t>(length));
    if (request == "hold") {
      std::unique_lock lock(self->mutex_);
      self->held_ = true;
      self->changed_.notify_all();
      self->changed_.wait(lock, [&] { return self->release_; });
    }
    std::string reply = "echo:" + request;
    self->server_.SendText(reply.data(), static_cast<int>(reply.size()));
    return 0;
  }

  testsupport::TempDir home_;
  CSocketTcpS server_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, release_ = false;
};

}  // namespace

// A client that resets its connection while its request is with the library (a dialog open) is
// closed at once: poll reports the reset on every turn, and a connection left open would make the
// server thread spin until the library answers.
TEST_F(DoorLimits, AResetWhileTheRequestIsServedClosesTheConnection) {
  Start();
  RawClient client(port_);
  client.Send(Upgrade() + TextFrame("hold"));
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return held_; }));
  }
  ASSERT_EQ(server_.OpenConnections(), 1u);
  Reset(client);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server_.OpenConnections() == 0; }));
}

// Connections that wait for the user hold at most half the places: eight new origins of eight
// connections each cannot keep a local program out while the question is open.
TEST_F(DoorLimits, OriginsWaitingForTheUserDoNotTakeEverySlot) {
  std::atomic<int> asked{0};
  SetOriginAsker([&asked](const std::string&, std::function<void(OriginAnswer)>) {
    ++asked;
    return std::function<void()>([] {});
  });
  Start();
  std::vector<std::unique_ptr<RawClient>> pages;
  for (int o = 0; o < 8; ++o)
    for (int i = 0; i < 8; ++i) {
      pages.push_back(std::make_unique<RawClient>(port_));
      pages.back()->Send(PageUpgrade("https://s" + std::to_string(o) + ".evil.example") + TextFrame("x"));
    }
  // The question is on the screen and its connections, and those of the origins behind it, hold
  // their places.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return asked == 1 && server_.OpenConnections() >= CSocketTcpS::kMaxAskingConnections; }));
  RawClient local(port_);
  local.Send(Upgrade() + TextFrame("local"));
  std::string head = local.Read(kSwitchingProtocols.size(), 10s);
  EXPECT_EQ(head, kSwitchingProtocols) << "a local program is served while new origins wait";
}

// A ninth connection of an origin waits for room in its group while the first eight wait for the
// question; once the user has answered, it is let in with that answer and not asked again.
TEST_F(DoorLimits, AnAnsweredOriginIsNotAskedAgain) {
  std::mutex mutex;
  std::vector<std::function<void(OriginAnswer)>> asked;
  SetOriginAsker([&](const std::string&, std::function<void(OriginAnswer)> answer) {
    std::lock_guard lock(mutex);
    asked.push_back(std::move(answer));
    return std::function<void()>([] {});
  });
  Start();
  std::vector<std::unique_ptr<RawClient>> pages;
  for (int i = 0; i < 9; ++i) {
    pages.push_back(std::make_unique<RawClient>(port_));
    pages.back()->Send(PageUpgrade("https://nine.example") + TextFrame("x"));
  }
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    std::lock_guard lock(mutex);
    return asked.size() == 1;
  }));
  std::this_thread::sleep_for(300ms);  // the ninth waits for room
  {
    std::lock_guard lock(mutex);
    asked[0](OriginAnswer::Allow);
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pages[i]->Read(12, 10s), "HTTP/1.1 101") << i;
  std::string ninth = pages[8]->Read(12, 5s);
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked.size(), 1u) << "the answered origin was asked again";
  EXPECT_EQ(ninth, "HTTP/1.1 101");
}
