// The main window with stand-ins for its pages, manager, tray and device notices, on the offscreen
// platform; the local signing service runs for real on a free port. What the controller does on its
// own is tested without a window (tests/manager/controller/).
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include "manager/app/about_dialog.h"
#include "manager/app/main_window.h"
#include "manager/look/icon_button.h"
#include "manager/system/product.h"
#include "platform/text.h"
#include "platform/ui/look.h"
#include "platform/ui/ui_bridge.h"
#include "service/request_handler.h"
#include "service/ui/origin_prompt.h"
#include "signing/sablin.h"
#include "tests/manager/app/window_fakes.h"
#include "tests/manager/gui_support.h"
#include "tests/service/client_frames.h"
#include "tests/service/raw_client.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/support.h"

using ketravo::CKetravoDlg;
using ketravo::DeviceChange;
using ketravo::IPages;
using namespace apptest;

namespace {

constexpr int kWaitMs = 10000;

using Events = std::vector<std::string>;

struct Options {
  bool tray = true;
  int servicePort = 0;
  int slowListingMs = 15000;
};

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::ResetCancellationForTest();
    ASSERT_TRUE(removalListener_.bind(QHostAddress::LocalHost, 0));
  }
  void TearDown() override { window_.reset(); }

  CKetravoDlg& Make(Options options) {
    ketravo::WindowParts parts;
    manager_ = Put(parts.program.manager, std::make_unique<FakeManager>(log_));
    parts.window.makePages = [this](QWidget* frame, ketravo::CertManager&) {
      auto pages = std::make_unique<FakePages>(frame, log_);
      pages_ = pages.get();
      return pages;
    };
    if (options.tray) tray_ = Put(parts.window.tray, std::make_unique<FakeTray>(log_));
    devices_ = Put(parts.program.devices, std::make_unique<FakeDevices>());
    parts.program.requests = service::RequestHandler();
    parts.window.openSettings = [this](QWidget*) { log_.Add("settings"); };
    parts.window.openUpdateCheck = [this](QWidget*) { log_.Add("update dialog"); };
    parts.window.openMakerSite = [this] { log_.Add("maker site"); };
    parts.program.showMessage = [this](const QString& text) { messages_.push_back(text); };
    parts.program.quit = [this] { log_.Add("quit"); };
    parts.program.servicePort = options.servicePort;
    parts.program.slowListingMs = options.slowListingMs;
    parts.program.removalPort = removalListener_.localPort();
    window_ = std::make_unique<CKetravoDlg>(std::move(parts));
    return *window_;
  }
  // Started and shown, with the first listing done and taken from the log.
  CKetravoDlg& Started(Options options = {}) {
    CKetravoDlg& window = Make(options);
    window.Start(false);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Count("RefreshIECertList") == 1; }, kWaitMs));
    log_.Take();
    return window;
  }
  int Count(const std::string& event) { return log_.Count(event); }
  ketravo::look::IconButton* Button(const char* name) { return window_->findChild<ketravo::look::IconButton*>(name); }
  QAction* Action(QMenu* menu, const char* text) {
    for (QAction* action : menu->actions())
      if (action->text() == QString::fromUtf8(text)) return action;
    ADD_FAILURE() << "no menu item " << text;
    return nullptr;
  }

  EventLog log_;
  std::vector<QString> messages_;
  FakeManager* manager_ = nullptr;
  FakePages* pages_ = nullptr;
  FakeTray* tray_ = nullptr;
  FakeDevices* devices_ = nullptr;
  QUdpSocket removalListener_;
  std::unique_ptr<CKetravoDlg> window_;
};

// One request to the service: the upgrade, the text frame, the reply frame (short), then the close
// handshake. Returns what was read.
std::string ServiceRequest(int port, const std::string& json) {
  servicetest::RawClient client(port);
  client.Send(servicetest::UpgradeRequest("127.0.0.1:" + std::to_string(port)) + servicetest::TextFrame(json));
  std::string reply = client.Read(servicetest::kSwitchingProtocols.size() + 2, std::chrono::seconds(60));
  if (reply.size() == servicetest::kSwitchingProtocols.size() + 2)
    reply += client.Read(static_cast<uint8_t>(reply.back()) & 0x7F);
  client.Send(servicetest::Masked(0x88, "\x03\xE8"));
  client.ReadToEnd();
  return reply;
}
constexpr char kChooseRsaCertificate[] =
    R"({"FuncCode":1,"param0":"","param1":"","param2":"","param3":"","param4":"","param5":"","param6":"RSA"})";

// The window's pixels as a user would see them.
bool IsWhitish(QRgb pixel) { return qRed(pixel) > 235 && qGreen(pixel) > 235 && qBlue(pixel) > 235; }
bool IsBlue(QRgb pixel) { return qBlue(pixel) > qRed(pixel) + 40 && qBlue(pixel) > 120; }

}  // namespace

TEST_F(Window, StartsShownThenListsDevicesAndStore) {
  CKetravoDlg& window = Make({});
  window.Start(false);
  // The window comes first; the listing follows once it is on the screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("RefreshIECertList") == 1; }, kWaitMs));
  EXPECT_EQ(log_.Take(), (Events{"tray added", "InvalidDev", "InvalidIECert", "RefreshDevTree", "RefreshCertDetail",
                                 "RefreshIECertList"}));
  EXPECT_EQ(window.windowTitle(), "Ketravo");
  EXPECT_EQ(window.size(), QSize(600, 444));
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(tray_->tip, QString::fromUtf8("Velto证书管理"));
  EXPECT_TRUE(tray_->shown);
  EXPECT_TRUE(window.serviceRunning());
  EXPECT_GT(window.servicePort(), 0);
  EXPECT_EQ(window.findChild<QLabel*>("versionText")->text(), QString::fromUtf8("程序版本：V") + ketravo::kVersion);
  struct Tip {
    const char* button;
    const char* tip;
  } tips[] = {{"btnRefresh", "刷新"}, {"btnSettings", "设置"}, {"btnMinimise", "最小化"}, {"btnClose", "关闭"}};
  for (const Tip& t : tips) EXPECT_EQ(Button(t.button)->toolTip(), QString::fromUtf8(t.tip)) << t.button;
  EXPECT_TRUE(messages_.empty());
}

TEST_F(Window, EscAndEnterNeverEndTheProgram) {
  CKetravoDlg& window = Started();
  for (QWidget* target : {static_cast<QWidget*>(&window), static_cast<QWidget*>(pages_->keys)}) {
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
      QTest::keyClick(target, key);
      EXPECT_TRUE(window.isVisible());
    }
  }
  QTest::qWait(50);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(Window, MinimiseAndCloseGoToTheTrayAndComeBack) {
  CKetravoDlg& window = Started();
  for (const char* button : {"btnMinimise", "btnClose"}) {
    QTest::mouseClick(Button(button), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible()) << button;
    EXPECT_TRUE(tray_->shown);
    // Back by the tray icon, then by the tray menu's "显示".
    tray_->Activate();
    EXPECT_TRUE(window.isVisible());
    QTest::mouseClick(Button(button), Qt::LeftButton);
    Action(window.trayMenu(), "显示")->trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
  }
  // Minimised by the desktop: into the tray as well.
  window.showMinimized();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, kWaitMs));
  tray_->Activate();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
  EXPECT_EQ(Count("quit"), 0);
}

TEST_F(Window, WithoutATrayMinimiseMinimisesAndCloseAsksFirst) {
  CKetravoDlg& window = Started({.tray = false});
  QTest::mouseClick(Button("btnMinimise"), Qt::LeftButton);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isMinimized());
  window.ShowFromOutside();
  EXPECT_FALSE(window.isMinimized());

  // Closing would end the service: the close button and the desktop's close both ask, and only
  // "是" ends the program; "否", Enter (否 is the default) and Esc keep it running, minimised.
  enum class Answer { No, Enter, Esc, Yes };
  struct Case {
    const char* name;
    bool byDesktop;
    Answer answer;
  } cases[] = {{"否", false, Answer::No},
               {"Enter", false, Answer::Enter},
               {"Esc", false, Answer::Esc},
               {"desktop 否", true, Answer::No},
               {"是", false, Answer::Yes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    platform::ui::SetScriptedAnswerer(CKetravoDlg::kCloseQuestionKind, [&](QDialog& dialog) {
      ++asked;
      auto& box = static_cast<QMessageBox&>(dialog);
      EXPECT_EQ(box.text(), QString::fromUtf8("关闭窗口将停止证书服务，是否退出？"));
      ASSERT_EQ(box.buttons().size(), 2);
      EXPECT_EQ(box.defaultButton()->text(), QString::fromUtf8("否"));
      if (asked == 1 && c.answer == Answer::No) guitest::SaveScreenshot(dialog, "close-question");
      switch (c.answer) {
        case Answer::Enter: QTest::keyClick(&box, Qt::Key_Return); break;
        case Answer::Esc: QTest::keyClick(&box, Qt::Key_Escape); break;
        case Answer::No:
        case Answer::Yes:
          for (QAbstractButton* button : box.buttons())
            if (button->text() == QString::fromUtf8(c.answer == Answer::Yes ? "是" : "否")) button->click();
          break;
      }
    });
    if (c.byDesktop) window.close();
    else QTest::mouseClick(Button("btnClose"), Qt::LeftButton);
    platform::ui::SetScriptedAnswerer(CKetravoDlg::kCloseQuestionKind, nullptr);
    EXPECT_EQ(asked, 1);
    if (c.answer == Answer::Yes) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return Count("quit") == 1; }, kWaitMs));
    } else {
      EXPECT_TRUE(window.isVisible());
      EXPECT_TRUE(window.isMinimized());
      window.ShowFromOutside();
      QTest::qWait(50);
      EXPECT_EQ(Count("quit"), 0);
    }
  }
}

TEST_F(Window, WithATrayCloseAsksNothing) {
  CKetravoDlg& window = Started();
  int asked = 0;
  platform::ui::SetScriptedAnswerer(CKetravoDlg::kCloseQuestionKind, [&](QDialog& dialog) {
    ++asked;
    dialog.reject();
  });
  QTest::mouseClick(Button("btnClose"), Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());
  window.ShowFromOutside();
  window.close();
  EXPECT_FALSE(window.isVisible());
  platform::ui::SetScriptedAnswerer(CKetravoDlg::kCloseQuestionKind, nullptr);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(Count("quit"), 0);
}

TEST_F(Window, HiddenStart) {
  // With a tray, "hidden" keeps the window in the tray; without one it starts minimised, so it can
  // always be reached. Either way devices and store are listed and the service runs.
  for (bool tray : {true, false}) {
    log_.Take();
    CKetravoDlg& window = Make({.tray = tray});
    window.Start(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count("RefreshIECertList") == 1; }, kWaitMs)) << tray;
    EXPECT_EQ(window.isVisible(), !tray);
    EXPECT_EQ(window.isMinimized(), !tray);
    EXPECT_TRUE(window.serviceRunning());
    window_.reset();
  }
}

// A key's notice as the window shows it: the balloon over the tray icon, then every page rebuilt.
TEST_F(Window, DeviceNotices) {
  CKetravoDlg& window = Started();
  manager_->prompt = platform::Gbk("设备 SoftKey-A：证书 2 张");
  devices_->Send(DeviceChange::Arrived);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("RefreshIECertList") == 1; }, kWaitMs));
  EXPECT_EQ(log_.Take(), (Events{"IsDev", "GetPrompt", "InvalidIECert", "balloon", "RefreshDevTree",
                                 "RefreshCertDetail", "RefreshIECertList"}));
  ASSERT_EQ(tray_->balloons.size(), 1u);
  EXPECT_EQ(tray_->balloons[0].title, QString::fromUtf8("Velto证书管理"));
  EXPECT_EQ(tray_->balloons[0].text, QString::fromUtf8("证书设备插入\n设备 SoftKey-A：证书 2 张"));
  EXPECT_EQ(tray_->balloons[0].milliseconds, 3000);
  (void)window;
}

TEST_F(Window, AHungDeviceLibraryNeverFreezesTheWindow) {
  CKetravoDlg& window = Started({.slowListingMs = 500});
  QWidget* frame = window.findChild<QWidget*>("pageFrame");
  QListWidget* keys = pages_->keys;
  auto clickRow = [&](int row) {
    QTest::mouseClick(keys->viewport(), Qt::LeftButton, {}, keys->visualItemRect(keys->item(row)).center());
  };
  manager_->Hold();
  devices_->Send(DeviceChange::Arrived);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("IsDev") == 1; }, kWaitMs));
  // The window still answers: pages switch, a refresh waits its turn; the pages take no input
  // meanwhile (it would call the manager), soon look disabled, and the user is told.
  QTest::mouseClick(Button("btnStorePage"), Qt::LeftButton);
  EXPECT_TRUE(pages_->page(IPages::kStore)->isVisible());
  QTest::mouseClick(Button("btnUsbKeyPage"), Qt::LeftButton);
  QTest::mouseClick(Button("btnRefresh"), Qt::LeftButton);
  keys->setCurrentRow(0);
  clickRow(1);
  EXPECT_EQ(keys->currentRow(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !frame->isEnabled(); }, kWaitMs));
  // The library answers at last: the notice is handled, then the refresh that waited.
  manager_->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("RefreshIECertList") == 2; }, kWaitMs));
  EXPECT_TRUE(frame->isEnabled());
  clickRow(1);
  EXPECT_EQ(keys->currentRow(), 1);
}

TEST_F(Window, ExitWithADeviceLibraryThatNeverReturns) {
  CKetravoDlg& window = Started();
  manager_->isDev = 0;
  manager_->Hold();
  devices_->Send(DeviceChange::Removed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("IsDev") == 1; }, kWaitMs));
  Action(window.trayMenu(), "退出")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("quit") == 1; }, kWaitMs));
  window.Shutdown();  // waits a moment for the library, then goes on without it
  EXPECT_TRUE(window.managerLeftBehind());
  EXPECT_EQ(Count("tray removed"), 1);
  // The window leaves the manager to the call that holds it; here the call ends after all.
  FakeManager* leftBehind = manager_;
  window_.reset();
  leftBehind->Release();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return leftBehind->returned == 1; }));
  delete leftBehind;
}

TEST_F(Window, BalloonCutsOnACharacterBoundary) {
  Started();
  // 254 bytes, then a double-byte character that would end beyond byte 255: it is left out whole.
  window_->ShowBalloon(std::string(254, 'a') + platform::Gbk("证书"));
  window_->ShowBalloon(std::string(253, 'a') + platform::Gbk("证书"));
  // A device notice's headline before a prompt longer than a balloon holds: cut, then "\r\n" is
  // shown as "\n".
  window_->ShowBalloon(platform::Gbk("证书设备拔出\r\n") + std::string(600, 'x'));
  ASSERT_EQ(tray_->balloons.size(), 3u);
  EXPECT_EQ(tray_->balloons[0].text, QString(254, 'a'));
  EXPECT_EQ(tray_->balloons[1].text, QString(253, 'a') + QString::fromUtf8("证"));
  EXPECT_EQ(tray_->balloons[2].text, QString::fromUtf8("证书设备拔出\n") + QString(241, 'x'));
}

TEST_F(Window, RefreshOrder) {
  CKetravoDlg& window = Started();
  const Events refresh = {"InvalidDev", "InvalidIECert", "RefreshDevTree", "RefreshCertDetail", "RefreshIECertList"};
  QTest::mouseClick(Button("btnRefresh"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("RefreshIECertList") == 1; }, kWaitMs));
  EXPECT_EQ(log_.Take(), refresh);
  Action(window.trayMenu(), "刷新")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("RefreshIECertList") == 1; }, kWaitMs));
  EXPECT_EQ(log_.Take(), refresh);
}

TEST_F(Window, PageSwitchKeepsEachPagesState) {
  CKetravoDlg& window = Started();
  QWidget* usb = pages_->page(IPages::kUsbKey);
  QWidget* store = pages_->page(IPages::kStore);
  QWidget* check = pages_->page(IPages::kCheck);
  EXPECT_TRUE(usb->isVisible());
  EXPECT_TRUE(Button("btnUsbKeyPage")->isSelected());
  QWidget* frame = window.findChild<QWidget*>("pageFrame");
  EXPECT_EQ(frame->geometry(), platform::ui::DialogUnitsToPixels(2, 96, 396, 187));
  for (QWidget* page : {usb, store, check}) EXPECT_EQ(page->geometry(), frame->rect());
  pages_->keys->setCurrentRow(1);
  struct Case {
    const char* button;
    QWidget* shown;
  } cases[] = {{"btnStorePage", store}, {"btnCheckPage", check}, {"btnUsbKeyPage", usb}};
  for (const Case& c : cases) {
    QTest::mouseClick(Button(c.button), Qt::LeftButton);
    for (QWidget* page : {usb, store, check}) EXPECT_EQ(page->isVisible(), page == c.shown) << c.button;
    for (const char* b : {"btnUsbKeyPage", "btnStorePage", "btnCheckPage"})
      EXPECT_EQ(Button(b)->isSelected(), std::string(b) == c.button) << c.button;
  }
  EXPECT_EQ(pages_->keys->currentRow(), 1);
  EXPECT_TRUE(log_.Take().empty());
  (void)window;
}

TEST_F(Window, MenusAndTheirCommands) {
  CKetravoDlg& window = Started();
  auto texts = [](QMenu* menu) {
    std::vector<std::string> all;
    for (QAction* action : menu->actions()) all.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return all;
  };
  EXPECT_EQ(texts(window.trayMenu()),
            (std::vector<std::string>{"显示", "设置", "刷新", "-", "检查更新", "公司网站", "-", "关于", "退出"}));
  EXPECT_EQ(texts(window.buttonMenu()), (std::vector<std::string>{"设置", "-", "检查更新", "公司网站", "-", "关于"}));
  EXPECT_EQ(window.trayMenu(), tray_->menu);
  for (QMenu* menu : {window.trayMenu(), window.buttonMenu()}) {
    Action(menu, "设置")->trigger();
    Action(menu, "检查更新")->trigger();
    Action(menu, "公司网站")->trigger();
  }
  EXPECT_EQ(log_.Take(),
            (Events{"settings", "update dialog", "maker site", "settings", "update dialog", "maker site"}));

  // The settings button opens its menu under itself.
  QTimer::singleShot(0, [&] {
    QMenu* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    EXPECT_EQ(open, window.buttonMenu());
    if (open) {
      auto* button = Button("btnSettings");
      EXPECT_EQ(open->pos(), button->mapToGlobal(button->rect().bottomLeft()));
      open->close();
    }
  });
  QTest::mouseClick(Button("btnSettings"), Qt::LeftButton);

  // "关于" from both menus shows the About box.
  int abouts = 0;
  platform::ui::SetScriptedAnswerer(ketravo::CAboutDlg::kKind, [&](QDialog& dialog) {
    ++abouts;
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("关于"));
    EXPECT_EQ(dialog.findChild<QLabel*>("versionText")->text(), QString::fromUtf8("程序版本：V") + ketravo::kVersion);
    EXPECT_EQ(dialog.findChild<QLabel*>("productName")->text(),
              QString::fromUtf8("Velto证书管理V") + ketravo::kShortVersion);
    guitest::SaveScreenshot(dialog, "about");
    QTest::mouseClick(dialog.findChild<QAbstractButton*>("btnOk"), Qt::LeftButton);
  });
  Action(window.trayMenu(), "关于")->trigger();
  Action(window.buttonMenu(), "关于")->trigger();
  platform::ui::SetScriptedAnswerer(ketravo::CAboutDlg::kKind, nullptr);
  EXPECT_EQ(abouts, 2);
}

TEST_F(Window, ExitClosesOpenDialogsFirstThenStopsEverything) {
  CKetravoDlg& window = Started();
  // A page's dialog runs (its own loop, a page's code under it) when "退出" comes from the tray.
  QTimer::singleShot(0, &window, [&] {
    QDialog dialog(&window);
    QTimer::singleShot(0, &dialog, [&] { Action(window.trayMenu(), "退出")->trigger(); });
    int result = dialog.exec();
    log_.Add(result == QDialog::Rejected ? "page dialog rejected" : "page dialog accepted");
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("quit") == 1; }, kWaitMs));
  EXPECT_EQ(log_.Take(), (Events{"page dialog rejected", "quit"}));
  // The menus do nothing once the exit began.
  Action(window.trayMenu(), "刷新")->trigger();
  QTest::qWait(200);
  EXPECT_TRUE(log_.Take().empty());

  window.Shutdown();
  EXPECT_EQ(log_.Take(), (Events{"DeleteAllCert", "tray removed"}));
  EXPECT_FALSE(window.serviceRunning());
  window.Shutdown();  // twice is harmless
  EXPECT_TRUE(log_.Take().empty());
}

TEST_F(Window, ServicePortTakenTheWindowStillRuns) {
  service::CSocketTcpS other;
  ASSERT_TRUE(other.StartServer("127.0.0.1", 0));
  CKetravoDlg& window = Started({.servicePort = other.Port()});
  EXPECT_FALSE(window.serviceRunning());
  EXPECT_EQ(messages_.size(), 1u);
  QTest::mouseClick(Button("btnRefresh"), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Count("RefreshIECertList") == 1; }, kWaitMs));
  EXPECT_TRUE(window.isVisible());
}

// While a dialog is open the tray stays usable: its icon's window takes clicks (a page's dialog
// blocks the main window alone, the service's nothing), "显示" brings the window and the dialog
// forward, an item that would open another dialog does the same beside a page's dialog and opens it
// beside the service's, and "退出" ends the program with the dialog cancelled and the call that
// waited for it answered.
TEST_F(Window, TrayStaysUsableWhileADialogIsOpen) {
  struct Case {
    const char* name;
    const char* kind;
    bool pageRequest;  // a web page's first request: the service asks about its origin
    bool inTray;
    int settingsOpened;
  } cases[] = {{"page dialog", "test-dialog", false, false, 0},
               {"origin question, window in the tray", service::kOriginQuestionKind, true, true, 1}};
  testsupport::TempDir home;
  testsupport::UseFixtureStores(home);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ui::ResetCancellationForTest();
    CKetravoDlg& window = Started();
    if (c.inTray) window.SendToTray();
    ASSERT_EQ(window.isVisible(), !c.inTray);
    // The desktop's tray icon is a window of the program's own.
    QPushButton trayIcon(QStringLiteral("tray"));
    int trayClicks = 0;
    QObject::connect(&trayIcon, &QPushButton::clicked, [&] { ++trayClicks; });
    trayIcon.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&trayIcon, kWaitMs));

    bool checked = false;
    platform::ui::SetScriptedAnswerer(c.kind, [&](QDialog& dialog) {
      // Through the window system, where a modal dialog's block applies.
      QTest::mouseClick(trayIcon.windowHandle(), Qt::LeftButton, {}, trayIcon.rect().center());
      EXPECT_EQ(trayClicks, 1);
      Action(window.trayMenu(), "设置")->trigger();
      Action(window.trayMenu(), "显示")->trigger();
      EXPECT_TRUE(window.isVisible());
      EXPECT_FALSE(window.isMinimized());
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }, kWaitMs));
      checked = true;
      Action(window.trayMenu(), "退出")->trigger();
    });
    std::atomic<bool> answered = false;
    std::thread caller;
    if (c.pageRequest) {
      const int port = window.servicePort();
      caller = std::thread([&answered, port] {
        servicetest::RawClient client(port);
        client.Send(
            servicetest::UpgradeRequest("127.0.0.1:" + std::to_string(port), "Origin: https://page.example\r\n"));
        std::string reply = client.ReadToEnd(std::chrono::seconds(60));
        answered = reply.starts_with("HTTP/1.1 403");
      });
    } else {
      QTimer::singleShot(0, &window, [&] {
        QDialog dialog(pages_->page(IPages::kUsbKey));
        answered = platform::ui::ExecOnGuiThread(c.kind, dialog) == QDialog::Rejected;
      });
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return Count("quit") == 1; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load(); }, kWaitMs));
    window_->Shutdown();
    if (caller.joinable()) caller.join();
    platform::ui::SetScriptedAnswerer(c.kind, nullptr);
    EXPECT_TRUE(checked);
    EXPECT_EQ(Count("settings"), c.settingsOpened);
    window_.reset();
    log_.Take();
  }
}

TEST_F(Window, ExitWhileTheLibraryShowsADialogDoesNotDeadlock) {
  testsupport::TempDir home;
  testsupport::UseFixtureStores(home);
  CKetravoDlg& window = Started();
  const int port = window.servicePort();
  // The library's certificate choice, opened by a request on the service's thread, is seen by the
  // scripted answerer installed here: the program and the library share one UI bridge.
  // The user leaves it open and chooses "退出" from the tray meanwhile.
  std::atomic<int> opened = 0;
  platform::ui::SetScriptedAnswerer("select-certificate", [&](QDialog&) {
    ++opened;
    QTimer::singleShot(0, &window, [&] { Action(window.trayMenu(), "退出")->trigger(); });
  });
  std::atomic<bool> answered = false;
  std::thread caller([&] {
    ServiceRequest(port, R"({"FuncCode":0,"param0":0})");  // always ask
    ServiceRequest(port, kChooseRsaCertificate);
    answered = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count("quit") == 1; }, 60000));
  EXPECT_EQ(opened, 1);
  window.Shutdown();  // joins the service's thread
  EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load(); }, kWaitMs));
  caller.join();
  platform::ui::SetScriptedAnswerer("select-certificate", nullptr);
  SetCertChooseType(1);
}

// A page's certificate dialog is modal to nothing of the program's: beside it the window's pages,
// every tray item and the window's own dialogs work, "显示" brings it forward, and it still answers
// its page.
TEST_F(Window, WindowAndTrayWorkBesideALibraryDialog) {
  testsupport::TempDir home;
  testsupport::UseFixtureStores(home);
  CKetravoDlg& window = Started();
  window.move(0, 0);
  const int port = window.servicePort();
  bool checked = false;
  platform::ui::SetScriptedAnswerer("select-certificate", [&](QDialog& dialog) {
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    dialog.move(0, window.frameGeometry().bottom() + 10);
    // Another page, clicked through the window system, where a modal dialog's block applies.
    ASSERT_FALSE(pages_->page(IPages::kStore)->isVisible());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, Button("btnStorePage")->geometry().center());
    EXPECT_TRUE(pages_->page(IPages::kStore)->isVisible());
    for (QAction* action : window.trayMenu()->actions())
      EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    Action(window.trayMenu(), "设置")->trigger();
    EXPECT_EQ(Count("settings"), 1);
    // A dialog of the window's opens beside it, and the screen shows both.
    bool aboutShown = false;
    platform::ui::SetScriptedAnswerer(ketravo::CAboutDlg::kKind, [&](QDialog& about) {
      aboutShown = true;
      EXPECT_TRUE(dialog.isVisible());
      about.reject();
    });
    Action(window.trayMenu(), "关于")->trigger();
    platform::ui::SetScriptedAnswerer(ketravo::CAboutDlg::kKind, nullptr);
    EXPECT_TRUE(aboutShown);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, kWaitMs));
    Action(window.trayMenu(), "显示")->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }, kWaitMs));
    guitest::SaveScreenshot(window.screen()->grabWindow(0), "window-beside-library-dialog");
    checked = true;
    for (auto* button : dialog.findChildren<QAbstractButton*>()) {
      if (button->text() == QString::fromUtf8("确定")) QTest::mouseClick(button, Qt::LeftButton);
    }
  });
  std::atomic<bool> done = false;
  std::string reply;
  std::thread caller([&] {
    ServiceRequest(port, R"({"FuncCode":0,"param0":0})");  // always ask
    reply = ServiceRequest(port, kChooseRsaCertificate);
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 60000));
  caller.join();
  platform::ui::SetScriptedAnswerer("select-certificate", nullptr);
  SetCertChooseType(1);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(
      reply.ends_with("\x01"
                      "0"))
      << reply;  // the page's reply: 0, a certificate chosen
}

TEST_F(Window, DraggingByAFreePoint) {
  CKetravoDlg& window = Started();
  window.move(100, 100);
  const QPoint start = window.pos();
  // A point on the version text: free surface, as the label lets the mouse through.
  QWidget* version = window.findChild<QLabel*>("versionText");
  const QPoint local = version->geometry().center();
  auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers modifiers) {
    QWidget* target = window.childAt(at) ? window.childAt(at) : &window;
    QPoint inTarget = target->mapFrom(&window, at);
    QMouseEvent event(type, inTarget, target->mapToGlobal(inTarget), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
  };
  send(QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  send(QEvent::MouseMove, local + QPoint(30, 20), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  send(QEvent::MouseButtonRelease, local + QPoint(30, 20), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  EXPECT_EQ(window.pos(), start + QPoint(30, 20));
  // With Shift held, or pressed on a page, it stays.
  const QPoint moved = window.pos();
  send(QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  send(QEvent::MouseMove, local + QPoint(30, 20), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
  send(QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QPoint onPage = pages_->page(IPages::kUsbKey)->mapTo(&window, QPoint(300, 200));
  send(QEvent::MouseButtonPress, onPage, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  send(QEvent::MouseMove, onPage + QPoint(30, 20), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  send(QEvent::MouseButtonRelease, onPage, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  EXPECT_EQ(window.pos(), moved);
}

TEST_F(Window, Screenshot) {
  CKetravoDlg& window = Started();
  guitest::SaveScreenshot(window, "main-window");
  QImage image = guitest::Grab(window);
  // The blue background in the top band and at the bottom, and white text in the version line.
  EXPECT_TRUE(IsBlue(image.pixel(300, 100))) << guitest::Rgb(image.pixel(300, 100));
  EXPECT_TRUE(IsBlue(image.pixel(580, 435))) << guitest::Rgb(image.pixel(580, 435));
  QRect versionArea = window.findChild<QLabel*>("versionText")->geometry();
  int white = 0;
  for (int y = versionArea.top(); y <= versionArea.bottom(); ++y)
    for (int x = versionArea.left(); x <= versionArea.right(); ++x) white += IsWhitish(image.pixel(x, y));
  EXPECT_GT(white, 20);
  // The selected page button and the tool buttons are drawn.
  EXPECT_FALSE(image.copy(Button("btnUsbKeyPage")->geometry()).allGray());
}
