// The program's controller without a window: a core application (no display, no widget), stand-ins
// for the manager, the device notices and what the window would show; the local signing service
// runs for real on a free port.
#include <QCoreApplication>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include "manager/app/program.h"
#include "platform/text.h"
#include "service/socket_server.h"
#include "tests/manager/app/window_fakes.h"
#include "tests/service/raw_client.h"
#include "tests/support/support.h"

using ketravo::DeviceChange;
using ketravo::Program;
using namespace apptest;

namespace {

// Upper bound for every qWaitFor here: jobs run on a worker thread and the signing service is
// real, so events arrive some time after the call that caused them.
constexpr int kWaitMs = 10000;

using Events = std::vector<std::string>;

// The defaults are used unless a test overrides them. Only ServicePortTaken sets servicePort, to a
// port another server already holds. Only ASlowManagerLooksBusyAndTheUserIsTold lowers
// slowListingMs, to 500, so the slow-listing message appears within its wait.
struct Options {
  int servicePort = 0;
  int slowListingMs = 15000;
};

class Controller : public ::testing::Test {
 protected:
  // The program is given this socket's localhost port as its removal port, so the tests can
  // collect what it sends there with TakeDatagrams.
  void SetUp() override { ASSERT_TRUE(removalListener_.bind(QHostAddress::LocalHost, 0)); }

  // Keeps a pointer to each fake so a test can steer it after Program has taken the parts. The
  // view is set before Start, so callbacks made once Start runs reach the log.
  Program& Make(Options options = {}) {
    ketravo::ProgramParts parts;
    manager_ = Put(parts.manager, std::make_unique<FakeManager>(log_));
    devices_ = Put(parts.devices, std::make_unique<FakeDevices>());
    parts.showMessage = [this](const QString& text) { messages_.push_back(text); };
    parts.quit = [this] { log_.Add("quit"); };
    parts.servicePort = options.servicePort;
    parts.slowListingMs = options.slowListingMs;
    parts.removalPort = removalListener_.localPort();
    program_ = std::make_unique<Program>(std::move(parts));
    ketravo::ProgramView view;
    view.refreshPages = [this] { log_.Add("pages"); };
    view.balloon = [this](const std::string& text) { log_.Add("balloon " + platform::GbkToUtf8(text)); };
    view.lookBusy = [this](bool busy) { log_.Add(busy ? "look busy" : "look idle"); };
    // A test sets dialogs_ to make the program see open dialogs. Refresh waits while this returns
    // true.
    view.dialogOpen = [this] { return dialogs_ > 0; };
    view.closeDialogs = [this] {
      log_.Add("close dialogs");
      // Each call closes only one dialog and reports whether more remain. With dialogs_ at 2, the
      // exit therefore logs "close dialogs" twice before "quit".
      if (dialogs_ > 0) --dialogs_;  // one closes per look: the next still runs
      return dialogs_ > 0;
    };
    view.cancelLibraryDialogs = [this] { log_.Add("cancel library dialogs"); };
    program_->SetView(view);
    program_->Start();
    return *program_;
  }
  int Count(const std::string& event) { return log_.Count(event); }

  EventLog log_;
  std::vector<QString> messages_;
  int dialogs_ = 0;
  FakeManager* manager_ = nullptr;
  FakeDevices* devices_ = nullptr;
  QUdpSocket removalListener_;
  // Declared last so it is destroyed first, while log_, messages_ and dialogs_, which its
  // callbacks use, still exist.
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
  // Half a second with a dialog open must pass with no manager call and no view callback.
  EXPECT_TRUE(log_.Take().empty());
  dialogs_ = 0;
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("pages") == 1; }, kWaitMs));
  // InvalidDev and InvalidIECert come from FakeManager on the worker. The view hears "look idle"
  // and then "pages" only after the listing is done.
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
      {"not a key", {DeviceChange::Removed}, 0, {"IsDev", "look idle"}, {}},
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
    // Sets the fake's answer to IsDev. At 0 the job stops after asking: no prompt, no balloon, no
    // page refresh, no datagram.
    manager_->isDev = c.isDev;
    for (DeviceChange change : c.changes) devices_->Send(change);
    // Take at the end of each round empties the log, so this count restarts at zero per case. The
    // 50 ms after it lets the balloon and pages that follow "look idle" arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count("look idle") == 1; }, kWaitMs));
    QTest::qWait(50);
    // Two notices settle into one job, and its balloon follows the last change. For example,
    // Removed then Arrived gives the "插入" balloon, while Arrived then Removed gives "拔出".
    EXPECT_EQ(log_.Take(), c.events);
    EXPECT_EQ(TakeDatagrams(removalListener_), c.datagrams);
  }
  (void)program;
}

TEST_F(Controller, ASlowManagerLooksBusyAndTheUserIsTold) {
  Program& program = Make({.slowListingMs = 500});
  // Hold keeps the fake manager from answering, so the job outlasts the 500 ms limit. The busy
  // look and a single "没有响应" message appear while the job still runs.
  manager_->Hold();
  devices_->Send(DeviceChange::Arrived);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("look busy") == 1 && messages_.size() == 1; }, kWaitMs));
  EXPECT_TRUE(program.jobRunning());
  EXPECT_TRUE(messages_[0].contains(QString::fromUtf8("没有响应"))) << messages_[0].toStdString();
  manager_->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("pages") == 1; }, kWaitMs));
  EXPECT_FALSE(program.jobRunning());
  // Release lets the held job end with exactly one "look idle".
  EXPECT_EQ(Count("look idle"), 1);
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
  // Library dialogs are cancelled first, then the page dialogs are closed one per look, and only
  // then does the loop quit.
  EXPECT_EQ(log_.Take(), (Events{"cancel library dialogs", "close dialogs", "close dialogs", "quit"}));
  EXPECT_TRUE(program.exiting());
  // Nothing more is done once the exit began.
  devices_->Send(DeviceChange::Arrived);
  program.Refresh();
  QTest::qWait(300);
  // After the exit begins, both the device notice and the refresh are dropped: nothing reaches the
  // manager or the view within 300 ms.
  EXPECT_TRUE(log_.Take().empty());

  // Stopping the service cancels a dialog a request might wait for, then joins its thread.
  program.Shutdown();
  EXPECT_EQ(log_.Take(), (Events{"cancel library dialogs", "DeleteAllCert"}));
  EXPECT_FALSE(program.serviceRunning());
  EXPECT_FALSE(testsupport::ProcessListensOn(port));
  // A second Shutdown logs nothing: stopping twice does no further work.
  program.Shutdown();
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(Controller, ServicePortTaken) {
  service::CSocketTcpS other;
  ASSERT_TRUE(other.StartServer("127.0.0.1", 0));
  Program& program = Make({.servicePort = other.Port()});
  // The program still starts when its port is taken. The only trace is the message and
  // serviceRunning() being false.
  EXPECT_FALSE(program.serviceRunning());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].startsWith(QString::fromUtf8("加密服务器创建失败"))) << messages_[0].toStdString();
  // The rest works on.
  program.Refresh();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Count("pages") == 1; }, kWaitMs));
}

// No QApplication and no platform: the controller needs neither.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // With every display variable removed, QCoreApplication still starts, which shows the controller
  // needs no platform plugin.
  qunsetenv("QT_QPA_PLATFORM");
  qunsetenv("DISPLAY");
  qunsetenv("WAYLAND_DISPLAY");
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
