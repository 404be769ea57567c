// The door's limits against the real socket server: a client that resets while served, origins
// and sites that wait for the user, an origin decided while one of its connections waited for
// room, a flood while waiting, and a page whose places are busy.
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
    ASSERT_TRUE(server_.StartServer("127.0.0.1", 0, {&DoorLimits::Event, [](uint64_t) {}}, this));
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

// Connections that wait for the user hold at most half the places: eight new sites of eight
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
      pages.back()->Send(PageUpgrade("https://evil" + std::to_string(o) + ".example") + TextFrame("x"));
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

// One site's nine sub-domains with four connections each (more than the places of all that wait
// for the user once held) do not keep another site from being asked: the user, dismissing the
// questions one by one, comes to the other site's.
TEST_F(DoorLimits, OneSitesSubDomainsDoNotKeepAnotherSiteFromBeingAsked) {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<std::string, std::function<void(OriginAnswer)>>> shown;
  SetOriginAsker([&](const std::string& question, std::function<void(OriginAnswer)> answer) {
    std::lock_guard lock(mutex);
    shown.emplace_back(QuestionOrigin(question), std::move(answer));
    changed.notify_all();
    return std::function<void()>([] {});
  });
  Start();
  std::vector<std::unique_ptr<RawClient>> pages;
  for (int o = 0; o < 9; ++o)
    for (int i = 0; i < 4; ++i) {
      pages.push_back(std::make_unique<RawClient>(port_));
      pages.back()->Send(PageUpgrade("https://s" + std::to_string(o) + ".crowd.example") + TextFrame("x"));
    }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !shown.empty(); }));
  }
  RawClient other(port_);
  other.Send(PageUpgrade("https://other.example") + TextFrame("x"));
  // Dismissed one by one; the other site's question comes.
  bool asked = false;
  for (int n = 0; n < 16 && !asked; ++n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !shown.empty(); })) << "no question after " << n;
    auto [question, answer] = std::move(shown.front());
    shown.pop_front();
    asked = question == "https://other.example";
    lock.unlock();
    answer(asked ? OriginAnswer::Allow : OriginAnswer::NotNow);
  }
  ASSERT_TRUE(asked) << "the other site was not asked";
  EXPECT_EQ(other.Read(12, 10s), "HTTP/1.1 101");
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

// Eight connections of an undecided origin wait for a question nobody answers; a ninth of that
// origin, waiting for room, sends more than a request may hold before its upgrade is answered and
// is refused; then one of the eight leaves. The ninth is not let in after its refusal (that move
// used to end the process): the server goes on serving.
TEST_F(DoorLimits, AFloodedWaitingConnectionIsNotLetInOnceRefused) {
  std::atomic<int> asked{0};
  SetOriginAsker([&asked](const std::string&, std::function<void(OriginAnswer)>) {
    ++asked;
    return std::function<void()>([] {});
  });
  // The refused ninth stays shut, not closed, until the test has gone on.
  Start({.linger = 60s});
  const std::string origin = "https://flood.example";
  std::vector<std::unique_ptr<RawClient>> pages;
  for (int i = 0; i < 8; ++i) {
    pages.push_back(std::make_unique<RawClient>(port_));
    pages.back()->Send(PageUpgrade(origin));
  }
  ASSERT_TRUE(testsupport::WaitUntil([&] { return asked == 1 && server_.OpenConnections() == 8; }));
  RawClient ninth(port_);
  ninth.Send(PageUpgrade(origin));
  std::string flood(1100 * 1024, 'x');
  ninth.Send(flood);
  // Refused: the server's side is shut without an upgrade.
  std::string refused = ninth.ReadToEnd(10s);
  ASSERT_TRUE(ninth.eof());
  EXPECT_EQ(refused.find("HTTP/1.1 101"), std::string::npos) << refused.substr(0, 40);
  pages[0]->Close();
  pages.erase(pages.begin());
  RawClient local(port_);
  local.Send(Upgrade() + TextFrame("local"));
  std::string head = local.Read(kSwitchingProtocols.size(), 10s);
  EXPECT_EQ(head, kSwitchingProtocols) << "the server no longer serves";
  // The question still waits for the seven.
  EXPECT_EQ(asked, 1);
}

// A ninth connection of a page whose eight places hold requests for the library waits for a place
// past the upgrade's time, and is served once they are answered.
TEST_F(DoorLimits, AWaitingConnectionOfABusyPageKeepsWaiting) {
  const std::string origin = "http://127.0.0.1:5001";
  ASSERT_TRUE(RememberOrigin(origin, true));
  CSocketTcpS::Limits limits;
  limits.upgrade = 300ms;
  Start(limits);
  std::vector<std::unique_ptr<RawClient>> pages;
  for (int i = 0; i < 8; ++i) {
    pages.push_back(std::make_unique<RawClient>(port_));
    pages.back()->Send(PageUpgrade(origin) + TextFrame("hold"));
    ASSERT_EQ(pages.back()->Read(12, 10s), "HTTP/1.1 101") << i;
  }
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return held_; }));
  }
  RawClient ninth(port_);
  ninth.Send(PageUpgrade(origin) + TextFrame("ninth"));
  // Well past the upgrade's time, the page's places still busy.
  auto past = std::chrono::steady_clock::now() + 3 * limits.upgrade;
  while (std::chrono::steady_clock::now() < past) std::this_thread::sleep_until(past);
  {
    std::lock_guard lock(mutex_);
    release_ = true;
  }
  changed_.notify_all();
  std::string got = ninth.Read(12, 20s);
  EXPECT_EQ(got, "HTTP/1.1 101") << got;
  std::string reply = ninth.ReadToEnd(20s);
  EXPECT_NE(reply.find("echo:ninth"), std::string::npos);
}
