// The program's controller without a window: a core application (no display, no widget), stand-ins
// for the manager, the device notices and what the window would show; the local signing service
// runs for real on a free port, with the real request handler.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTest>
#include <QUdpSocket>

#include "manager/controller/program.h"
#include "platform/text.h"
#include "platform/ui/ui_bridge.h"
#include "service/peer_policy.h"
#include "service/request_handler.h"
#include "service/socket_server.h"
#include "tests/manager/controller/controller_fakes.h"
#include "tests/service/client_frames.h"
#include "tests/service/raw_client.h"
#include "tests/support/foreign_listener.h"
#include "tests/support/support.h"

using ketravo::DeviceChange;
using ketravo::Program;
using namespace apptest;

namespace {

constexpr int kWaitMs = 10000;

using Events = std::vector<std::string>;

struct Options {
  int servicePort = 0;
  int slowListingMs = 15000;
  std::optional<service::RequestCallbacks> requests = std::nullopt;  // the request handler's when none
};

// A request handler whose "hold" request waits in its dialog group until its page has gone, as a
// certificate dialog nobody answers does; the leave callback ends the group and is recorded.
struct HoldingHandler {
  static int Serve(int event, int, const char* data, int length, void* user) {
    if (event != service::kEventData) return 0;
    auto* server = static_cast<service::CSocketTcpS*>(user);
    uint64_t job = server->ServingJob();
    platform::ui::DialogGroup dialogs(job);
    std::string request(data, static_cast<size_t>(length));
    if (request == "hold") {
      std::unique_lock lock(mutex);
      holding = job;
      changed.notify_all();
      // Until the server's leave callback has ended this request's dialogs.
      changed.wait(lock, [job] { return std::find(left.begin(), left.end(), job) != left.end(); });
    }
    std::string reply = "served:" + request;
    server->SendText(reply.data(), static_cast<int>(reply.size()));
    return 0;
  }
  static void Left(uint64_t job) {
    service::OnRequestLeft(job);
    std::lock_guard lock(mutex);
    left.push_back(job);
    changed.notify_all();
  }
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline uint64_t holding = 0;
  static inline std::vector<uint64_t> left;
};

class Controller : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(removalListener_.bind(QHostAddress::LocalHost, 0)); }

  Program& Make(Options options = {}) {
    ketravo::ProgramParts parts;
    manager_ = Put(parts.manager, std::make_unique<FakeManager>(log_));
    devices_ = Put(parts.devices, std::make_unique<FakeDevices>());
    parts.requests = options.requests ? *options.requests : service::RequestHandler();
    parts.showMessage = [this](const QString& text) { messages_.push_back(text); };
    parts.quit = [this] { log_.Add("quit"); };
    parts.servicePort = options.servicePort;
    parts.slowListingMs = options.slowListingMs;
    parts.removalPort = removalListener_.localPort();
    program_ = std::make_unique<Program>(std::move(parts));
    ketravo::ProgramView view;
    view.refreshPages = [this] { log_.Add("pages"); };
    view.balloon = [this](const std::string& text) {
      datagramBeforeBalloon_ = removalListener_.hasPendingDatagrams();
      log_.Add("balloon " + platform::GbkToUtf8(text));
    };
    view.lookBusy = [this](bool busy) { log_.Add(busy ? "look busy" : "look idle"); };
    view.dialogOpen = [this] { return dialogs_ > 0; };
    view.closeDialogs = [this] {
      log_.Add("close dialogs");
      if (dialogs_ > 0) --dialogs_;  // one closes per look: the next still runs
      return dialogs_ > 0;
    };
    view.cancelLibraryDialogs = [this] { log_.Add("cancel library dialogs"); };
    program_->SetView(view);
    program_->Start();
    return *program_;
  }
  int Count(const std::string& event) { return log_.Count(event); }
  // The events since the last call, without the look's (whether a job lasts long enough to look
  // busy depends on the machine).
  Events TakeWithoutLook() {
    Events events;
    for (std::string& event : log_.Take())
      if (!event.starts_with("look ")) events.push_back(std::move(event));
    return events;
  }

  EventLog log_;
  std::vector<QString> messages_;
  int dialogs_ = 0;
  bool datagramBeforeBalloon_ = false;
  FakeManager* manager_ = nullptr;
  FakeDevices* devices_ = nullptr;
  QUdpSocket removalListener_;
  std::unique_ptr<Program> program_;
};

}  // namespace

TEST_F(Controller, RefreshWaitsForOpenDialogsAndReadsOnTheWorker) {
  Program& program = Make();
  EXPECT_TRUE(program.serviceRunning());
  // A dialog runs (a page's code may be about to call the manager): the refresh waits for it.
  dialogs_ = 1;
  program.Refresh();
  QTest::qWait(500);
  EXPECT_TRUE(log_.Take().empty());
  dialogs_ = 0;
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("pages") == 1; }, kWaitMs));
  EXPECT_EQ(log_.Take(), (Events{"InvalidDev", "InvalidIECert", "look idle", "pages"}));
  EXPECT_FALSE(program.jobRunning());
}

TEST_F(Controller, DeviceNoticesSettleIntoOneJob) {
  Program& program = Make();
  manager_->prompt = platform::Gbk("设备 SoftKey-A");
  struct Case {
    const char* name;
    std::vector<DeviceChange> changes;
    int isDev;
    Events events;
    std::vector<QByteArray> datagrams;
  } cases[] = {
      {"not a key in", {DeviceChange::Arrived}, 0, {"IsDev", "look idle"}, {}},
      {"not a key out", {DeviceChange::Removed}, 0, {"IsDev", "look idle"}, {}},
      {"a key in",
       {DeviceChange::Arrived},
       1,
       {"IsDev", "GetPrompt", "InvalidIECert", "look idle", "balloon 证书设备插入\r\n设备 SoftKey-A", "pages"},
       {}},
      {"a key out",
       {DeviceChange::Removed},
       1,
       {"IsDev", "GetPrompt", "InvalidIECert", "look idle", "balloon 证书设备拔出\r\n设备 SoftKey-A", "pages"},
       {"devmove"}},
      {"out and in again",
       {DeviceChange::Removed, DeviceChange::Arrived},
       1,
       {"IsDev", "GetPrompt", "InvalidIECert", "look idle", "balloon 证书设备插入\r\n设备 SoftKey-A", "pages"},
       {"devmove"}},
      {"in and out",
       {DeviceChange::Arrived, DeviceChange::Removed},
       1,
       {"IsDev", "GetPrompt", "InvalidIECert", "look idle", "balloon 证书设备拔出\r\n设备 SoftKey-A", "pages"},
       {"devmove"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_->isDev = c.isDev;
    datagramBeforeBalloon_ = false;
    for (DeviceChange change : c.changes) devices_->Send(change);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count("look idle") == 1; }, kWaitMs));
    QTest::qWait(50);
    EXPECT_EQ(log_.Take(), c.events);
    // The removal notice is out before the balloon shows.
    EXPECT_EQ(datagramBeforeBalloon_, !c.datagrams.empty());
    EXPECT_EQ(TakeDatagrams(removalListener_), c.datagrams);
  }
  (void)program;
}

TEST_F(Controller, DeviceNoticeFloodIsHandledAsOne) {
  Make();
  manager_->prompt = std::string(600, 'x');
  for (int i = 0; i < 200; ++i) devices_->Send(i % 2 ? DeviceChange::Removed : DeviceChange::Arrived);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("pages") == 1; }, kWaitMs));
  QTest::qWait(300);  // nothing more follows
  EXPECT_EQ(TakeWithoutLook(), (Events{"IsDev", "GetPrompt", "InvalidIECert",
                                       "balloon 证书设备拔出\r\n" + std::string(600, 'x'), "pages"}));
  // One notice per key pulled out.
  EXPECT_EQ(TakeDatagrams(removalListener_).size(), 100u);
}

// A refresh asked for while the manager's job hangs waits its turn and runs after it.
TEST_F(Controller, ASlowManagerLooksBusyAndTheUserIsTold) {
  Program& program = Make({.slowListingMs = 500});
  manager_->Hold();
  devices_->Send(DeviceChange::Arrived);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("look busy") == 1 && messages_.size() == 1; }, kWaitMs));
  EXPECT_TRUE(program.jobRunning());
  EXPECT_TRUE(messages_[0].contains(QString::fromUtf8("没有响应"))) << messages_[0].toStdString();
  program.Refresh();
  manager_->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("pages") == 2; }, kWaitMs));
  EXPECT_FALSE(program.jobRunning());
  EXPECT_EQ(Count("look idle"), 2);
  EXPECT_EQ(TakeWithoutLook(), (Events{"IsDev", "GetPrompt", "InvalidIECert", "balloon 证书设备插入\r\n", "pages",
                                       "InvalidDev", "InvalidIECert", "pages"}));
  EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(Controller, ExitWithADeviceLibraryThatNeverReturns) {
  Program& program = Make();
  const int port = program.servicePort();
  manager_->isDev = 0;
  manager_->Hold();
  devices_->Send(DeviceChange::Removed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("IsDev") == 1; }, kWaitMs));
  program.RequestExit();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("quit") == 1; }, kWaitMs));
  program.Shutdown();  // waits a moment for the library, then goes on without it
  EXPECT_TRUE(program.managerLeftBehind());
  EXPECT_EQ(Count("DeleteAllCert"), 0);
  EXPECT_FALSE(program.serviceRunning());
  EXPECT_FALSE(testsupport::ProcessListensOn(port));
  // The controller leaves the manager to the call that holds it; here the call ends after all.
  FakeManager* leftBehind = manager_;
  program_.reset();
  leftBehind->Release();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return leftBehind->returned == 1; }));
  delete leftBehind;
}

TEST_F(Controller, ExitClosesDialogsQuitsThenShutdownStopsEverything) {
  Program& program = Make();
  const int port = program.servicePort();
  EXPECT_TRUE(servicetest::RawClient(port).connected());
  EXPECT_TRUE(testsupport::ProcessListensOn(port));
  // Two dialogs run; the loop ends only once both have closed.
  dialogs_ = 2;
  program.RequestExit();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("quit") == 1; }, kWaitMs));
  EXPECT_EQ(log_.Take(), (Events{"cancel library dialogs", "close dialogs", "close dialogs", "quit"}));
  EXPECT_TRUE(program.exiting());
  // Nothing more is done once the exit began.
  devices_->Send(DeviceChange::Arrived);
  program.Refresh();
  QTest::qWait(300);
  EXPECT_TRUE(log_.Take().empty());

  // Stopping the service cancels a dialog a request might wait for, then joins its thread.
  program.Shutdown();
  EXPECT_EQ(log_.Take(), (Events{"cancel library dialogs", "DeleteAllCert"}));
  EXPECT_FALSE(program.serviceRunning());
  EXPECT_FALSE(testsupport::ProcessListensOn(port));
  program.Shutdown();
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(Controller, ServicePortTaken) {
  service::CSocketTcpS other;
  ASSERT_TRUE(other.StartServer("127.0.0.1", 0));
  Program& program = Make({.servicePort = other.Port()});
  EXPECT_FALSE(program.serviceRunning());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].startsWith(QString::fromUtf8("加密服务器创建失败"))) << messages_[0].toStdString();
  EXPECT_TRUE(messages_[0].contains(QString::number(other.Port()))) << messages_[0].toStdString();
  // The rest works on.
  program.Refresh();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Count("pages") == 1; }, kWaitMs));
}

// Another account took the port (as it may in the instant Ketravo restarts): its program would
// answer the pages, and the message says so.
TEST_F(Controller, ServicePortTakenByAnotherAccount) {
  if (std::string why = testsupport::ForeignListener::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  testsupport::ForeignListener other("127.0.0.1", 0);
  ASSERT_GT(other.port(), 0);
  Program& program = Make({.servicePort = other.port()});
  EXPECT_FALSE(program.serviceRunning());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].toStdString(),
            "加密服务器创建失败\n\n127.0.0.1:" + std::to_string(other.port()) +
                " 已被另一个账户（用户 nobody，uid 65534）占用，该账户的程序可以回答网页的请求。"
                "网页暂时无法通过本程序使用证书。");
}

// A file of origins that other accounts may change is not obeyed, and the program's message says so.
TEST_F(Controller, AnOriginsFileOthersCanChangeIsShownOnce) {
  testsupport::TempDir home;
  std::filesystem::create_directory(home / "data");
  std::filesystem::permissions(home / "data", std::filesystem::perms::all);
  testsupport::WriteFile(home / "data" / "service_origins", "allow https://shop.example\n");
  ::setenv("KETRAVO_HOME", (home / "data").c_str(), 1);
  Make();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(service::LookupOrigin("https://shop.example"), service::OriginDecision::Undecided);
  EXPECT_EQ(service::LookupOrigin("https://shop.example"), service::OriginDecision::Undecided);
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("may be written by its group or others"), std::string::npos) << said;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !messages_.empty(); }, kWaitMs));
  QCoreApplication::processEvents();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].startsWith(QString::fromUtf8("网站授权记录 ") +
                                      QString::fromStdString((home / "data" / "service_origins").string())))
      << messages_[0].toStdString();
  program_->Shutdown();
  service::ForgetAnswersOfTheRun();
  ::unsetenv("KETRAVO_HOME");
}

TEST_F(Controller, ServiceAnswersAWebSocketClientWhileTheEventLoopRuns) {
  Program& program = Make();
  const std::string client =
      "/usr/bin/python3 " + std::string(KETRAVO_SOURCE_DIR) + "/tests/manager/app/service_client.py ";
  // The GUI thread stays in its event loop meanwhile, as in the program.
  testsupport::CommandResult run;
  std::atomic<bool> done = false;
  std::thread caller([&] {
    run = testsupport::RunCommand(client + std::to_string(program.servicePort()));
    done = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 60000));
  caller.join();
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.size(), 33u) << run.output;  // 32 hexadecimal digits and a newline
  const int port = program.servicePort();
  program.Shutdown();
  run = testsupport::RunCommand(client + std::to_string(port) + " 2>/dev/null");
  EXPECT_NE(run.exitCode, 0) << run.output;
}

// A page that leaves while its request holds a dialog ends that request's dialogs through the leave
// callback the program starts the service with, and the next page is served.
TEST_F(Controller, APageThatLeavesEndsItsRequestsDialogs) {
  Program& program = Make({.requests = service::RequestCallbacks{HoldingHandler::Serve, HoldingHandler::Left}});
  ASSERT_TRUE(program.serviceRunning());
  const std::string host = "127.0.0.1:" + std::to_string(program.servicePort());
  auto leaving = std::make_unique<servicetest::RawClient>(program.servicePort());
  leaving->Send(servicetest::UpgradeRequest(host) + servicetest::TextFrame("hold"));
  uint64_t held = 0;
  {
    std::unique_lock lock(HoldingHandler::mutex);
    ASSERT_TRUE(HoldingHandler::changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                                 [] { return HoldingHandler::holding != 0; }));
    held = HoldingHandler::holding;
  }
  leaving.reset();
  servicetest::RawClient next(program.servicePort());
  next.Send(servicetest::UpgradeRequest(host) + servicetest::TextFrame("next"));
  std::string expected = std::string(servicetest::kSwitchingProtocols);
  std::string got = next.Read(expected.size(), std::chrono::milliseconds(kWaitMs));
  EXPECT_EQ(got, expected);
  std::string frame = servicetest::ServerFrame(0x1, "served:next");
  EXPECT_NE(next.Read(frame.size(), std::chrono::milliseconds(kWaitMs)).find("served:next"), std::string::npos);
  std::lock_guard lock(HoldingHandler::mutex);
  EXPECT_EQ(HoldingHandler::left, std::vector<uint64_t>{held});
}

TEST_F(Controller, ShutdownWithAnIdleClientEnds) {
  Program& program = Make();
  servicetest::RawClient idle(program.servicePort());
  ASSERT_TRUE(idle.connected());
  idle.Send("GET / HTTP/1.1\r\n");  // and nothing more
  program.Shutdown();
  EXPECT_FALSE(program.serviceRunning());
  EXPECT_EQ(idle.ReadToEnd(std::chrono::seconds(10)), "");
}

// No QApplication and no platform: the controller needs neither.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qunsetenv("QT_QPA_PLATFORM");
  qunsetenv("DISPLAY");
  qunsetenv("WAYLAND_DISPLAY");
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
