// The system check page on Qt's offscreen platform, clicked as a user clicks it.
#include "manager/system/check_dlg.h"

#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "manager/look/icon_button.h"
#include "manager/look/icon_list.h"
#include "manager/look/progress_bar.h"
#include "tests/manager/gui_support.h"
#include "tests/manager/system/system_fixture.h"

using ketravo::CCheckDlg;
using ketravo::look::IconButton;
using ketravo::look::IconList;
using ketravo::look::ProgressBar;
using systemtest::kCtlClsid;
using systemtest::kSealClsid;

namespace {

// A result line of the page: its text and the image index stored under IconList::kImageRole.
struct Row {
  QString text;
  int icon;
  bool operator==(const Row&) const = default;
};

// Lets gtest print rows when a comparison of row vectors fails.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.text.toStdString() << " / " << row.icon;
}

class CheckPage : public systemtest::SystemFixture {
 protected:
  static IconButton* Button(CCheckDlg& page) { return page.findChild<IconButton*>(QStringLiteral("check")); }
  static QString Message(CCheckDlg& page) { return page.findChild<QLabel*>(QStringLiteral("messageLine"))->text(); }
  static ProgressBar* Progress(CCheckDlg& page) { return page.findChild<ProgressBar*>(QStringLiteral("progress")); }
  // Lines are read in list order, so comparisons with ExpectedRows also check their order.
  static std::vector<Row> Rows(CCheckDlg& page) {
    auto* list = page.findChild<IconList*>(QStringLiteral("results"));
    std::vector<Row> rows;
    for (int i = 0; i < list->count(); ++i) {
      rows.push_back({list->item(i)->text(), list->item(i)->data(IconList::kImageRole).toInt()});
    }
    return rows;
  }

  // A page, shown, whose waits take no time.
  std::unique_ptr<CCheckDlg> Page() {
    // The pace is set to 0 before the page is shown, so every wait in a pass is immediate.
    auto page = std::make_unique<CCheckDlg>(nullptr, Helper());
    page->SetPaceForTest(0);
    page->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    return page;
  }

  // Clicks the button and waits for the pass to end; the button is disabled meanwhile.
  static void RunPass(CCheckDlg& page) {
    QTest::mouseClick(Button(page), Qt::LeftButton);
    // Running is already true right after the click. The pass starts within the click, before any
    // event processing.
    EXPECT_TRUE(page.Running());
    EXPECT_FALSE(Button(page)->isEnabled());
    // Up to 30 seconds are allowed for the pass. The button must be enabled again once it ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.Running(); }, 30000));
    EXPECT_TRUE(Button(page)->isEnabled());
  }

  static std::vector<Row> ExpectedRows(const QString& driver, const QString& ctl, const QString& seal) {
    auto screen = [](const std::string& gbk) { return QString::fromStdString(platform::GbkToUtf8(gbk)); };
    // Only the state "正常" gets image 0; every other state gets image 1.
    auto icon = [](const QString& state) { return state == QStringLiteral("正常") ? 0 : 1; };
    // Seven lines in this order: the OS version (converted from GBK as the page shows it), the
    // 64-bit line, the unknown IE version, then the driver, the card reader driver, and the two
    // controls.
    return {{screen(ketravo::CSysHelper::GetOSVersionText()), 0},
            {QStringLiteral("操作系统位数：64位"), 0},
            {QStringLiteral("IE浏览器版本：未知"), 0},
            {QStringLiteral("USB Key驱动状态：") + driver, icon(driver)},
            {QStringLiteral("读卡器驱动状态：正常"), 0},
            {QStringLiteral("签名控件状态：") + ctl, icon(ctl)},
            {QStringLiteral("印章控件状态：") + seal, icon(seal)}};
  }
};

}  // namespace

TEST_F(CheckPage, TheThreeEndingsAndTheRepair) {
  Configure();
  InstallFiles();
  // Removing one driver file makes the driver line report a missing file. The page then sends the
  // user to reinstall rather than offering a repair.
  std::filesystem::remove(System() / "drivers" / "key.sys");
  auto page = Page();
  EXPECT_EQ(Message(*page), QStringLiteral("开始系统检测！"));
  EXPECT_EQ(Button(*page)->accessibleName(), QStringLiteral("一键检测"));
  guitest::SaveScreenshot(*page, "check_page_start");

  // A driver file is missing: reinstall.
  RunPass(*page);
  EXPECT_EQ(Rows(*page),
            ExpectedRows(QStringLiteral("驱动文件缺失"), QStringLiteral("控件未注册"), QStringLiteral("控件未注册")));
  EXPECT_EQ(Message(*page), QStringLiteral("系统检测完成，存在文件缺失情况，请重新安装证书管理工具！"));
  EXPECT_EQ(Button(*page)->accessibleName(), QStringLiteral("重新检测"));
  guitest::SaveScreenshot(*page, "check_page_files_missing");

  // Only the registrations are missing: the button offers the repair.
  testsupport::WriteFile(System() / "drivers" / "key.sys", "x");
  RunPass(*page);
  EXPECT_EQ(Rows(*page),
            ExpectedRows(QStringLiteral("正常"), QStringLiteral("控件未注册"), QStringLiteral("控件未注册")));
  EXPECT_EQ(Message(*page), QStringLiteral("系统检测完成，存在控件未注册情况，请进行一键修复！"));
  EXPECT_EQ(Button(*page)->accessibleName(), QStringLiteral("一键修复"));
  guitest::SaveScreenshot(*page, "check_page_unregistered");

  // The repair imports repair.reg and turns the two rows into "正常" where they stand.
  RunPass(*page);
  EXPECT_EQ(Rows(*page), ExpectedRows(QStringLiteral("正常"), QStringLiteral("正常"), QStringLiteral("正常")));
  EXPECT_EQ(Message(*page), QStringLiteral("系统修复成功，如仍有问题请联系系统服务商解决！"));
  EXPECT_EQ(Button(*page)->accessibleName(), QStringLiteral("重新检测"));
  // The repair pass runs its bar over two steps, one per control it registers.
  EXPECT_EQ(Progress(*page)->maximum(), 2);
  EXPECT_EQ(Progress(*page)->pos(), 2);
  guitest::SaveScreenshot(*page, "check_page_repaired");

  // Checked again: nothing wrong, and the bar ends full at TOTNUM.
  RunPass(*page);
  EXPECT_EQ(Message(*page), QStringLiteral("系统检测完成，未发现异常，如仍有问题请联系系统服务商解决！"));
  // A full check runs over the seven lines, and the bar ends at 7 of 7.
  EXPECT_EQ(Progress(*page)->maximum(), 7);
  EXPECT_EQ(Progress(*page)->pos(), 7);
  EXPECT_EQ(Progress(*page)->FilledWidth(), Progress(*page)->width());
  guitest::SaveScreenshot(*page, "check_page_nothing_wrong");
}

TEST_F(CheckPage, RepairThatFailsIsShown) {
  Configure();
  InstallFiles();
  // repair.reg is overwritten to hold only kCtlClsid. After the repair, the signing control is
  // registered and the seal control is not.
  testsupport::WriteFile(Program() / "repair.reg", RegFor({kCtlClsid}));
  auto page = Page();
  // The first pass is the check that offers the repair; the second runs it.
  RunPass(*page);
  RunPass(*page);
  EXPECT_EQ(Rows(*page), ExpectedRows(QStringLiteral("正常"), QStringLiteral("正常"), QStringLiteral("异常")));
  EXPECT_EQ(Message(*page), QStringLiteral("系统修复失败，请联系系统服务商进行问题解决！"));
  EXPECT_EQ(Button(*page)->accessibleName(), QStringLiteral("重新检测"));
  guitest::SaveScreenshot(*page, "check_page_repair_failed");
}

TEST_F(CheckPage, ClicksDuringAPassAreNotKept) {
  Configure();
  InstallFiles();
  auto page = Page();
  // A second click while the check runs does not start the repair the check is about to offer.
  QTest::mouseClick(Button(*page), Qt::LeftButton);
  // The second click lands while the button is disabled for the running check.
  QTest::mouseClick(Button(*page), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Running(); }, 30000));
  // The short wait lets any click still queued take effect before the state is read.
  QTest::qWait(50);
  EXPECT_EQ(Message(*page), QStringLiteral("系统检测完成，存在控件未注册情况，请进行一键修复！"));
  EXPECT_EQ(Rows(*page)[5].text, QStringLiteral("签名控件状态：控件未注册"));
  // The seal control staying unregistered shows that the ignored click never ran the repair.
  EXPECT_FALSE(Helper().IsClsidRegistered(kSealClsid));
}

TEST_F(CheckPage, TheWindowAnswersWhileAPassWaits) {
  Configure();
  auto page = std::make_unique<CCheckDlg>(nullptr, Helper());
  // A large pace keeps the pass waiting while the test checks that the event loop still runs.
  page->SetPaceForTest(100000);  // each wait minutes long: the pass is surely still running below
  page->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
  QTest::mouseClick(Button(*page), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Message(*page) == QStringLiteral("正在检测操作系统版本..."); }, 30000));
  bool answered = false;
  // A single-shot timer can only fire if the event loop keeps turning during the pass.
  QTimer::singleShot(10, [&] { answered = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 30000));
  EXPECT_TRUE(page->Running());
  EXPECT_FALSE(Button(*page)->isEnabled());
  // Destroying the page while a pass is waiting must end the test cleanly.
  page.reset();  // closed in the middle of a pass
}

TEST_F(CheckPage, EscapeAndEnterStayOnThePage) {
  QDialog window;
  auto* page = new CCheckDlg(&window, Helper());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Each key is sent to the button and then to the page. The dialog must not close and no pass may
  // start.
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(Button(*page), key);
    QTest::keyClick(page, key);
    EXPECT_TRUE(window.isVisible()) << key;
    EXPECT_FALSE(page->Running()) << key;
  }
}

TEST_F(CheckPage, WithoutAConfigurationOnlyTheSystemRows) {
  // Without Configure, only the three system lines are checked. The bar's range is 0, so nothing
  // fills.
  auto page = Page();
  RunPass(*page);
  EXPECT_EQ(Rows(*page).size(), 3u);
  EXPECT_EQ(Message(*page), QStringLiteral("系统检测完成，未发现异常，如仍有问题请联系系统服务商解决！"));
  EXPECT_EQ(Progress(*page)->maximum(), 0);
  EXPECT_EQ(Progress(*page)->FilledWidth(), 0);  // an empty range shows nothing
}

// The demonstration data of scripts/make-demo is what the configuration beside the program (as the
// build installs it) looks for, on a 64-bit and a 32-bit machine alike, in a Windows folder named
// in Chinese as the environment gives it; a library removed from it is reported.
TEST_F(CheckPage, DemoDataChecksOutAndARemovedLibraryIsReported) {
  using testsupport::ShellQuote;
  const std::filesystem::path home = dir_ / "home", windows = dir_ / "窗口";
  // Clearing the override makes the Windows directory come from KETRAVO_WINDIR, set on the next
  // line.
  platform::SetWindowsDirectoryOverride(std::nullopt);
  ::setenv("KETRAVO_WINDIR", windows.c_str(), 1);
  // The destructor removes the variable on every way out of the test, including a failed ASSERT.
  struct Unset {
    ~Unset() { ::unsetenv("KETRAVO_WINDIR"); }
  } unset;
  // make-demo receives the same Windows directory plus its own homes, with stderr merged into the
  // output. A non-zero exit prints that output.
  auto made = testsupport::RunCommand(
      "KETRAVO_HOME=" + ShellQuote(home.string()) + " KETRAVO_WINDIR=" + ShellQuote(windows.string()) +
      " SOFTKEY_HOME=" + ShellQuote((dir_ / "softkey").string()) +
      " SEALPROVIDER_HOME=" + ShellQuote((dir_ / "seals").string()) + " " +
      ShellQuote(KETRAVO_SOURCE_DIR "/scripts/make-demo") + " " + ShellQuote(KETRAVO_BINARY_DIR) + " 2>&1");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string program = KETRAVO_BINARY_DIR "/manager";
  // The helper reads the configuration installed beside the built program, not the fixture's own.
  ketravo::CSysHelper helper(program, program + "/ketravo", platform::Registry(RegistryPath()), UserConfig().string());
  struct Case {
    int architecture;
    const char* folder;
    const char* bits;
  } cases[] = {{9, "SysWOW64", "操作系统位数：64位"}, {0, "System32", "操作系统位数：32位"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    platform::SetProcessorArchitectureOverride(c.architecture);
    // The rows of a pass: the system, then the driver and the control in the state given.
    auto rows = [&](const QString& driver, const QString& control) {
      // The driver and the device library change together in this test, so both lines share one
      // image index.
      const int icon = driver == QStringLiteral("正常") ? 0 : 1;
      return std::vector<Row>{{QString::fromStdString(platform::GbkToUtf8(ketravo::CSysHelper::GetOSVersionText())), 0},
                              {QString::fromUtf8(c.bits), 0},
                              {QStringLiteral("IE浏览器版本：未知"), 0},
                              {QStringLiteral("USB Key驱动状态：") + driver, icon},
                              {QStringLiteral("USB Key设备库状态：") + control, icon}};
    };
    auto page = std::make_unique<CCheckDlg>(nullptr, helper);
    page->SetPaceForTest(0);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    RunPass(*page);
    EXPECT_EQ(Rows(*page), rows(QStringLiteral("正常"), QStringLiteral("正常")));
    EXPECT_EQ(Message(*page), QStringLiteral("系统检测完成，未发现异常，如仍有问题请联系系统服务商解决！"));
    EXPECT_EQ(Progress(*page)->pos(), Progress(*page)->maximum());
    if (c.architecture == 9) guitest::SaveScreenshot(*page, "check_page_demo_data");

    // Removing the library from this architecture's folder turns both the driver line and the
    // library line into missing-file states, and the message asks for a reinstall.
    ASSERT_TRUE(std::filesystem::remove(windows / c.folder / "libsoftkey.so"));
    RunPass(*page);
    EXPECT_EQ(Rows(*page), rows(QStringLiteral("驱动文件缺失"), QStringLiteral("控件文件缺失")));
    EXPECT_EQ(Message(*page), QStringLiteral("系统检测完成，存在文件缺失情况，请重新安装证书管理工具！"));
  }
}
