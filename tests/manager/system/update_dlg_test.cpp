// The update dialog and the start-up question on Qt's offscreen platform, against a local server
// (Python's http.server on 127.0.0.1).
#include "manager/system/update_dlg.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <chrono>

#include "manager/look/icon_button.h"
#include "manager/system/product.h"
#include "platform/text.h"
#include "platform/ui/message_box.h"
#include "platform/ui/ui_bridge.h"
#include "tests/manager/gui_support.h"
#include "tests/manager/system/system_fixture.h"
#include "tests/support/http_server.h"

using ketravo::CAutoUpdate;
using ketravo::CCheckUpdateDlg;
using ketravo::look::IconButton;
using testsupport::HttpServer;

namespace {

// The end of the dialog's texts: the program's own version.
std::string Current() { return std::string("\n\n当前程序版本：V") + ketravo::kVersion; }

// Each test gets a fresh www folder holding three version files, served over a local HttpServer.
// Configure then points the program's config at one of them.
class UpdateDialog : public systemtest::SystemFixture {
 protected:
  void SetUp() override {
    SystemFixture::SetUp();
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    std::filesystem::create_directories(dir_ / "www");
    testsupport::WriteFile(dir_ / "www" / "newer.ini", "[EXE_FILE]\r\nVerNum=2.0.1.0\r\n");
    testsupport::WriteFile(dir_ / "www" / "equal.ini",
                           std::string("[EXE_FILE]\r\nVerNum=") + ketravo::kVersion + "\r\n");
    testsupport::WriteFile(dir_ / "www" / "empty.ini", "[EXE_FILE]\r\nVerNum=\r\n");
    // The server is started only after the files it serves are written. Url(path) builds addresses
    // on it, and Requests() lets tests count what it was asked.
    server_ = std::make_unique<HttpServer>(dir_ / "www");
  }
  void TearDown() override {
    // Both answerers are reset here rather than at the end of each test, so a test that stops at a
    // failed ASSERT still leaves no lambda that captures its finished locals.
    platform::ui::SetScriptedAnswerer(ketravo::kUpgradeQuestionKind, nullptr);
    platform::ui::SetScriptedAnswerer(platform::ui::kMessageKind, nullptr);
    SystemFixture::TearDown();
  }

  // Each call replaces the whole config beside the program. STATE switches the start-up check: the
  // tests show "0" as off and any other number as on. FileUrl is the version file's address on the
  // local server.
  void Configure(const std::string& path, const char* state = "0") {
    testsupport::WriteFile(Program() / "QUVOconfig.ini", std::string("[UPDATE]\nSTATE=") + state +
                                                             "\n[INI_FILE]\nFileUrl=" + server_->Url(path) + "\n");
  }

  void InstallUpdater() {
    // The updater here is a shell script that only touches updater-ran beside itself, so
    // UpdaterRan can tell it was launched. owner_all gives it the execute bit the launch needs.
    testsupport::WriteFile(Program() / "KetravoUpdater", "#!/bin/sh\ntouch \"$(dirname \"$0\")/updater-ran\"\n");
    std::filesystem::permissions(Program() / "KetravoUpdater", std::filesystem::perms::owner_all);
  }
  bool UpdaterRan() const { return std::filesystem::exists(Program() / "updater-ran"); }

  // These look children up by object name. If the dialog stops naming them "result", "upgrade" and
  // "close", findChild gives null and the test crashes instead of failing cleanly.
  static QString Text(CCheckUpdateDlg& d) { return d.findChild<QLabel*>(QStringLiteral("result"))->text(); }
  static IconButton* Upgrade(CCheckUpdateDlg& d) { return d.findChild<IconButton*>(QStringLiteral("upgrade")); }
  static IconButton* Close(CCheckUpdateDlg& d) { return d.findChild<IconButton*>(QStringLiteral("close")); }

  // Waiting for exposure on the offscreen platform means clicks, visibility checks and screenshots
  // act on a window that has been laid out.
  std::unique_ptr<CCheckUpdateDlg> Shown(platform::DownloadLimits limits = {}) {
    auto dialog = std::make_unique<CCheckUpdateDlg>(nullptr, Helper(), std::move(limits));
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return dialog;
  }

  std::unique_ptr<HttpServer> server_;
};

}  // namespace

// A file missing on the server (missing.ini is never written) is expected to give the network
// failure text, not the damaged-file one. An empty VerNum gives the damaged-file text.
TEST_F(UpdateDialog, ShowsTheResult) {
  struct Case {
    const char* path;
    std::string text;
    bool upgrade;
    const char* screenshot;
  } cases[] = {
      {"file/newer.ini", "发现新版本：V2.0.1.0" + Current(), true, "update_dialog_new_version"},
      {"file/equal.ini", "Velto证书管理已经是最新版本" + Current(), false, "update_dialog_up_to_date"},
      {"file/empty.ini", "检查更新失败，配置文件丢失或损坏！", false, nullptr},
      {"file/missing.ini", "检查更新失败，无法连接到网络！", false, "update_dialog_no_network"},
  };
  for (const Case& c : cases) {
    Configure(c.path);
    auto dialog = Shown();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("检查更新"));
    // Finished is the signal, not the label, because the label keeps changing while the check
    // runs. The 30 s bound only caps a slow server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->Finished(); }, 30000)) << c.path;
    EXPECT_EQ(Text(*dialog), QString::fromStdString(c.text)) << c.path;
    EXPECT_EQ(Upgrade(*dialog)->isVisible(), c.upgrade) << c.path;
    if (c.screenshot) guitest::SaveScreenshot(*dialog, c.screenshot);
    // Once Finished, Close hides the dialog and it ends Rejected. Compare the waiting test, where
    // the same click does nothing.
    QTest::mouseClick(Close(*dialog), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible()) << c.path;
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
  }
  // Without "FileUrl": code 1, and the server never asked.
  size_t asked = server_->Requests().size();
  // A config without FileUrl: comparing the request count before and after shows the dialog gives
  // up before any transfer.
  testsupport::WriteFile(Program() / "QUVOconfig.ini", "[UPDATE]\nSTATE=1\n");
  auto dialog = Shown();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->Finished(); }, 30000));
  EXPECT_EQ(Text(*dialog), QStringLiteral("检查更新失败，配置文件丢失或损坏！"));
  EXPECT_EQ(server_->Requests().size(), asked);
}

// What the server says is text: markup in "VerNum" shows as the characters it is made of, in the
// dialog and in the start-up question.
TEST_F(UpdateDialog, MarkupFromTheServerIsShownAsText) {
  // The file is written in GBK while the expected text is UTF-8, so a match also shows that the
  // version text is decoded from GBK.
  const std::string markup =
      "<font color=red size=7>请立即致电 400-000-0000</font><a href=\"http://evil.example\">升级</a>";
  testsupport::WriteFile(dir_ / "www" / "markup.ini", platform::Gbk("[EXE_FILE]\r\nVerNum=" + markup + "\r\n"));
  Configure("file/markup.ini");
  auto dialog = Shown();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->Finished(); }, 30000));
  EXPECT_EQ(Text(*dialog).toStdString(), "发现新版本：V" + markup + Current());
  EXPECT_FALSE(guitest::RendersMarkup(*dialog));
  guitest::SaveScreenshot(*dialog, "update_dialog_markup");

  // Second half: the start-up check with STATE=1. The answerer records the question, checks
  // whether it renders as rich text and answers No.
  Configure("file/markup.ini", "1");
  std::string asked;
  bool rendersMarkup = true;
  platform::ui::SetScriptedAnswerer(ketravo::kUpgradeQuestionKind, [&](QDialog& d) {
    auto& box = static_cast<QMessageBox&>(d);
    asked = box.text().toStdString();
    rendersMarkup = guitest::RendersMarkup(box);
    guitest::SaveScreenshot(box, "update_question_markup");
    box.button(QMessageBox::No)->click();
  });
  // A zero delay starts the check at once. Start returns null when the check is switched off, so
  // the non-null assert also proves STATE=1 turned it on.
  auto update = CAutoUpdate::Start(Helper(), std::chrono::milliseconds(0));
  ASSERT_NE(update, nullptr);
  // The question arrives through the event loop, so the test waits for the answerer to have run
  // before comparing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.empty(); }, 30000));
  EXPECT_EQ(asked, "Velto证书管理有新的版本，版本号为：V" + markup + "，是否更新？");
  EXPECT_FALSE(rendersMarkup);
}

TEST_F(UpdateDialog, WaitsWithDotsAndCannotBeClosedBeforeTheResult) {
  // This path gets no result while the test runs, which keeps the dialog in its waiting state long
  // enough to watch the dots.
  Configure("hang");
  auto dialog = Shown();
  EXPECT_EQ(Text(*dialog), QStringLiteral("检查更新中\n\n请稍候！"));
  // The dots advance by one at each tick, round and round.
  const QStringList texts = {QStringLiteral("检查更新中.\n\n请稍候！"), QStringLiteral("检查更新中..\n\n请稍候！"),
                             QStringLiteral("检查更新中...\n\n请稍候！")};
  // previous starts empty and the first text has no dots, so the step rule is only checked from
  // the second observed text on. For example, after "..." (index 2) the next text must have index
  // (2+1)%3=0, one dot. Four ticks from the start reach that wrap.
  QString previous;
  for (int tick = 0; tick < 4; ++tick) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(*dialog) != previous && texts.contains(Text(*dialog)); }, 30000));
    if (!previous.isEmpty() && texts.contains(previous)) {
      EXPECT_EQ(texts.indexOf(Text(*dialog)), (texts.indexOf(previous) + 1) % 3);
    }
    previous = Text(*dialog);
  }
  guitest::SaveScreenshot(*dialog, "update_dialog_waiting");
  // Close, Escape and the caption's close box do nothing yet.
  QTest::mouseClick(Close(*dialog), Qt::LeftButton);
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  dialog->close();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->Finished());
  // The program ends meanwhile: the transfer (two minutes allowed) is aborted at once.
  auto started = std::chrono::steady_clock::now();
  // Destroying the dialog mid-check must not wait out the transfer. A 60 s bound, half the
  // allowance, would catch a destructor that did.
  dialog.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

// Without an updater the click shows the failure text inside the dialog and hides Upgrade. With
// one, the dialog is accepted and the script runs.
TEST_F(UpdateDialog, UpgradeStartsTheUpdater) {
  Configure("file/newer.ini");
  // No updater beside the program: code 2, and the dialog stays until closed.
  auto dialog = Shown();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->Finished(); }, 30000));
  QTest::mouseClick(Upgrade(*dialog), Qt::LeftButton);
  EXPECT_EQ(Text(*dialog), QStringLiteral("程序升级失败，更新程序丢失或损坏！"));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(Upgrade(*dialog)->isVisible());
  // With it: started, and the dialog ends the OK way.
  InstallUpdater();
  // The new dialog replaces the first one, which is destroyed on assignment. The updater file
  // already exists when this second check ends.
  dialog = Shown();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->Finished(); }, 30000));
  QTest::mouseClick(Upgrade(*dialog), Qt::LeftButton);
  // The result is Accepted right after the click. The script itself runs on its own, so its mark
  // is polled for.
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_TRUE(QTest::qWaitFor([&] { return UpdaterRan(); }, 30000));
}

TEST_F(UpdateDialog, StartUpQuestionOnlyForANewVersion) {
  Configure("file/newer.ini", "0");
  // With STATE=0 no check object is made at all, so nothing can be waited on.
  EXPECT_EQ(CAutoUpdate::Start(Helper(), std::chrono::milliseconds(0)), nullptr);  // switched off

  InstallUpdater();
  Configure("file/newer.ini", "2");  // any number but 0 is on
  QString asked;
  platform::ui::SetScriptedAnswerer(ketravo::kUpgradeQuestionKind, [&](QDialog& d) {
    auto& box = static_cast<QMessageBox&>(d);
    // The system's Yes/No box with the question icon, on top, in Chinese.
    EXPECT_EQ(box.icon(), QMessageBox::Question);
    EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("是(&Y)"));
    EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("否(&N)"));
    EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Yes));
    // A screenshot is taken whenever asked is empty, that is, for the first question after each
    // clear.
    if (asked.isEmpty()) guitest::SaveScreenshot(box, "update_question");
    asked = box.windowTitle() + "|" + box.text();
    // Answering Yes launches the installed script, whose mark is awaited below.
    box.button(QMessageBox::Yes)->click();
  });
  auto update = CAutoUpdate::Start(Helper(), std::chrono::milliseconds(0));
  ASSERT_NE(update, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 30000));
  EXPECT_EQ(asked, QStringLiteral("Velto证书管理|Velto证书管理有新的版本，版本号为：V2.0.1.0，是否更新？"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return UpdaterRan(); }, 30000));

  // The updater cannot be started: the message says so.
  std::filesystem::remove(Program() / "KetravoUpdater");
  QString message;
  platform::ui::SetScriptedAnswerer(platform::ui::kMessageKind, [&](QDialog& d) {
    auto& box = static_cast<QMessageBox&>(d);
    message = box.text();
    EXPECT_EQ(box.icon(), QMessageBox::Warning);
    EXPECT_EQ(box.buttons().size(), 1);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    guitest::SaveScreenshot(box, "update_failed_message");
    d.accept();
  });
  // The upgrade answerer stays in place and still answers Yes. Clearing asked lets its screenshot
  // run again and keeps the later emptiness checks meaningful.
  asked.clear();
  update = CAutoUpdate::Start(Helper(), std::chrono::milliseconds(0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !message.isEmpty(); }, 30000));
  EXPECT_EQ(message, QStringLiteral("程序升级失败，更新程序丢失或损坏！"));

  // Up to date, or an empty version: silent.
  for (const char* path : {"file/equal.ini", "file/empty.ini"}) {
    Configure(path, "1");
    asked.clear();
    update = CAutoUpdate::Start(Helper(), std::chrono::milliseconds(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return update->Finished(); }, 30000));
    // Finished may turn true before a posted question is delivered. The short wait lets such an
    // event run, so that an empty asked means none was posted.
    QTest::qWait(20);  // a question would have been posted by now
    EXPECT_TRUE(asked.isEmpty()) << path;
  }

  // The update dialog opened within the minute: no check at all.
  Configure("file/newer.ini", "1");
  // Start with a 200 ms delay, then DialogOpened before the delay ends. The check still reports
  // Finished, but the unchanged request count shows the server was never asked.
  size_t requests = server_->Requests().size();
  update = CAutoUpdate::Start(Helper(), std::chrono::milliseconds(200));
  update->DialogOpened();
  ASSERT_TRUE(QTest::qWaitFor([&] { return update->Finished(); }, 30000));
  EXPECT_EQ(server_->Requests().size(), requests);
}
