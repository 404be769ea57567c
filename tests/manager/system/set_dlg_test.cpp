// The settings dialog on Qt's offscreen platform: what it shows, and the files it leaves.
#include "manager/system/set_dlg.h"

#include <QCheckBox>
#include <QTest>

#include "manager/look/icon_button.h"
#include "platform/autostart.h"
#include "tests/manager/gui_support.h"
#include "tests/manager/system/system_fixture.h"

using ketravo::CSetDlg;

namespace {

// The registry key under which the helper stores a "Ketravo" value for autostart; RunValue reads
// that value from the fixture's registry file and gets nullopt once it has been deleted.
const std::string kRunKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class Settings : public systemtest::SystemFixture {
 protected:
  // These four lookups rely on the dialog giving its widgets these object names; findChild returns
  // nullptr when no child carries the name.
  static QCheckBox* AutoRun(CSetDlg& d) { return d.findChild<QCheckBox*>(QStringLiteral("autoRun")); }
  static QCheckBox* AutoUpdate(CSetDlg& d) { return d.findChild<QCheckBox*>(QStringLiteral("autoUpdate")); }
  static QPushButton* Ok(CSetDlg& d) { return d.findChild<QPushButton*>(QStringLiteral("ok")); }
  static QPushButton* Cancel(CSetDlg& d) { return d.findChild<QPushButton*>(QStringLiteral("cancel")); }

  // The desktop entry lands under XDG_CONFIG_HOME, which the fixture points at dir_/config.
  std::filesystem::path Entry() const { return dir_ / "config" / "autostart" / "Ketravo.desktop"; }
  std::optional<std::string> RunValue() const {
    return platform::Registry(RegistryPath()).QueryString(kRunKey, "Ketravo");
  }

  // Each call builds a new dialog over the fixture's helper, so it reads the stored settings
  // afresh. Waiting until the window is exposed lets mouse and key clicks reach a mapped window on
  // the offscreen platform.
  std::unique_ptr<CSetDlg> Shown() {
    auto dialog = std::make_unique<CSetDlg>(nullptr, Helper());
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return dialog;
  }
};

}  // namespace

// The expected ticks show several rules. The user's copy is read before the installed file.
// Section and key names match whatever their case. STATE is read as a number, so any nonzero value
// is on, while text or a missing value is off.
TEST_F(Settings, ShowsWhatIsStored) {
  struct Case {
    const char* installed;
    const char* user;  // nullptr: no copy of the user's
    bool update;
  } cases[] = {
      {"[UPDATE]\nSTATE=2\n", nullptr, true},  // read as a number: 2 is on
      {"[UPDATE]\nSTATE=01\n", nullptr, true},
      {"[UPDATE]\nSTATE=1\n", "[UPDATE]\nSTATE=0\n", false},  // the user's copy is read first
      {"[UPDATE]\nSTATE=0\n", "[update]\nstate=1\n", true},
      {"[UPDATE]\nSTATE=abc\n", nullptr, false},
      {"", nullptr, false},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(Program() / "QUVOconfig.ini", c.installed);
    // Removing the user's copy on each round keeps one case's copy from carrying into the next.
    std::filesystem::remove(UserConfig());
    if (c.user) {
      std::filesystem::create_directories(UserConfig().parent_path());
      testsupport::WriteFile(UserConfig(), c.user);
    }
    auto dialog = Shown();
    EXPECT_EQ(AutoUpdate(*dialog)->isChecked(), c.update) << c.installed;
    // AutoRun stays unticked in every case, because no autostart entry exists yet.
    EXPECT_FALSE(AutoRun(*dialog)->isChecked());
  }
  // An entry that starts another program path still shows ticked.
  ASSERT_TRUE(platform::WriteAutostartEntry("Ketravo", {"/elsewhere/ketravo", "hidden"}));
  auto dialog = Shown();
  EXPECT_TRUE(AutoRun(*dialog)->isChecked());
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("设置"));
  EXPECT_TRUE(Ok(*dialog)->isDefault());
  EXPECT_EQ(AutoRun(*dialog)->text(), QStringLiteral("开机自动启动"));
  EXPECT_EQ(AutoUpdate(*dialog)->text(), QStringLiteral("自动检查更新"));
  guitest::SaveScreenshot(*dialog, "settings_dialog");
}

// The installed file sets STATE=2 and holds other keys. OK must leave that file byte for byte as
// it was, and write the update state only into the user's copy as a section of its own.
TEST_F(Settings, OkStoresBoth) {
  const std::string installed = "; installed\n[UPDATE]\nSTATE=2\n[INI_FILE]\nFileUrl=https://example.test/v.ini\n";
  testsupport::WriteFile(Program() / "QUVOconfig.ini", installed);
  ASSERT_TRUE(platform::WriteAutostartEntry("Ketravo", {"/elsewhere/ketravo", "hidden"}));

  // Both as shown: "STATE" written "1" into the user's copy; the entry rewritten for this program.
  auto dialog = Shown();
  // Pressing OK with nothing changed still stores both settings. The entry that named /elsewhere
  // now names the program in the fixture's folder. The path is quoted because the folder's name
  // holds a blank.
  QTest::mouseClick(Ok(*dialog), Qt::LeftButton);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(testsupport::ReadFile(UserConfig()), "[UPDATE]\nSTATE=1\n");
  EXPECT_EQ(testsupport::ReadFile(Program() / "QUVOconfig.ini"), installed);
  EXPECT_NE(testsupport::ReadFile(Entry()).find("Exec=\"" + (Program() / "ketravo").string() + "\" hidden\n"),
            std::string::npos);
  // The Run value holds the same path unquoted, followed by "hidden".
  EXPECT_EQ(RunValue(), (Program() / "ketravo").string() + " hidden");

  // Both cleared.
  dialog = Shown();
  // Both boxes start ticked, so each click unticks one.
  QTest::mouseClick(AutoRun(*dialog), Qt::LeftButton);
  QTest::mouseClick(AutoUpdate(*dialog), Qt::LeftButton);
  QTest::keyClick(dialog.get(), Qt::Key_Return);  // Enter is OK
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // The user's copy is rewritten whole, with no trace of the earlier STATE=1.
  EXPECT_EQ(testsupport::ReadFile(UserConfig()), "[UPDATE]\nSTATE=0\n");
  // Unticking autostart removes both the desktop entry and the Run value.
  EXPECT_FALSE(std::filesystem::exists(Entry()));
  EXPECT_EQ(RunValue(), std::nullopt);

  // Cleared again when nothing is there: nothing changes.
  dialog = Shown();
  // This confirms the dialog reads the removal back. OK must then succeed without creating
  // anything.
  EXPECT_FALSE(AutoRun(*dialog)->isChecked());
  QTest::mouseClick(Ok(*dialog), Qt::LeftButton);
  EXPECT_FALSE(std::filesystem::exists(Entry()));
}

// The installed STATE=0 and the absent entry make both boxes start unticked, so the two clicks
// tick both. Whichever way the dialog is left, it must write neither a user copy, nor an entry,
// nor a Run value.
TEST_F(Settings, CancelEscapeAndCloseStoreNothing) {
  testsupport::WriteFile(Program() / "QUVOconfig.ini", "[UPDATE]\nSTATE=0\n");
  const std::function<void(CSetDlg&)> ways[] = {
      [](CSetDlg& d) { QTest::mouseClick(Cancel(d), Qt::LeftButton); },
      [](CSetDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); },
      [](CSetDlg& d) { d.close(); },
  };
  for (const auto& leave : ways) {
    auto dialog = Shown();
    QTest::mouseClick(AutoRun(*dialog), Qt::LeftButton);
    QTest::mouseClick(AutoUpdate(*dialog), Qt::LeftButton);
    leave(*dialog);
    // Every way of leaving, a plain close() included, must hide the dialog and report Rejected.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(std::filesystem::exists(UserConfig()));
    EXPECT_FALSE(std::filesystem::exists(Entry()));
    EXPECT_EQ(RunValue(), std::nullopt);
  }
}
