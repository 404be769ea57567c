// The main window as the program makes it: the certificate pages over libMorvane.so and the
// software keys, with stand-ins only for the desktop's tray and the device notices.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>

#include "manager/app/main_window.h"
#include "manager/app/program_parts.h"
#include "manager/certpages/page_dialogs.h"
#include "manager/look/icon_button.h"
#include "manager/system/check_dlg.h"
#include "manager/system/set_dlg.h"
#include "manager/system/update_dlg.h"
#include "platform/ui/ui_bridge.h"
#include "tests/manager/app/window_fakes.h"
#include "tests/manager/gui_support.h"
#include "tests/support/softkeys.h"
#include "tests/support/support.h"

using ketravo::CKetravoDlg;
using ketravo::DeviceChange;
using namespace apptest;

namespace {

// Longer than the controller tests' wait, because the window lists real software keys and the
// store through the real library.
constexpr int kWaitMs = 20000;

class ProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The software keys are put in use before the real parts are made, so the window's first
    // listing finds them.
    keys_.Use();
    ASSERT_TRUE(removalListener_.bind(QHostAddress::LocalHost, 0));
    // The parts are the program's real ones. Only the tray and the device notices are replaced,
    // with fakes that log what they receive.
    ketravo::WindowParts parts = ketravo::MakeProgramParts();
    tray_ = Put(parts.window.tray, std::make_unique<FakeTray>(log_));
    devices_ = Put(parts.program.devices, std::make_unique<FakeDevices>());
    parts.program.showMessage = [this](const QString& text) { messages_.push_back(text); };
    parts.program.quit = [this] { log_.Add("quit"); };
    parts.program.servicePort = 0;
    parts.program.removalPort = removalListener_.localPort();
    window_ = std::make_unique<CKetravoDlg>(std::move(parts));
    window_->Start(false);
    // The tests look at the window's trees and press its buttons, so they start only once the
    // window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kWaitMs));
  }
  void TearDown() override {
    // window_ stays null when SetUp stopped at a failed assertion before building it.
    if (window_) window_->Shutdown();
    window_.reset();
  }

  QTreeWidget* Tree() { return window_->findChild<QTreeWidget*>("devTree"); }
  QTreeWidget* StoreList() { return window_->findChild<QTreeWidget*>("certList"); }
  QStringList Keys() {
    QStringList names;
    for (int i = 0; i < Tree()->topLevelItemCount(); ++i) names << Tree()->topLevelItem(i)->text(0);
    return names;
  }
  void Press(const char* button) {
    QTest::mouseClick(window_->findChild<ketravo::look::IconButton*>(button), Qt::LeftButton);
  }
  // Sends a device notice once `keys` has changed the key folder, and waits for its balloon.
  QString Notice(DeviceChange change, const std::string& tool) {
    EXPECT_EQ(keys_.Tool(tool), 0) << tool;
    // Clearing the balloons first means the wait below ends only on the balloon for this notice.
    // If none comes, an empty string is returned so the caller's checks fail rather than read past
    // an empty list.
    tray_->balloons.clear();
    devices_->Send(change);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tray_->balloons.empty(); }, kWaitMs)) << tool;
    return tray_->balloons.empty() ? QString() : tray_->balloons.back().text;
  }
  QAction* Action(QMenu* menu, const char* text) {
    for (QAction* action : menu->actions())
      if (action->text() == QString::fromUtf8(text)) return action;
    ADD_FAILURE() << "no menu item " << text;
    return nullptr;
  }
  int Datagrams() {
    std::vector<QByteArray> got = TakeDatagrams(removalListener_);
    // The removal port must receive only "devmove" datagrams. The count is what the caller checks:
    // one after an unplug, none after a plug.
    for (const QByteArray& datagram : got) EXPECT_EQ(datagram, "devmove");
    return static_cast<int>(got.size());
  }

  testsupport::TempDir dir_;
  // Initialized from dir_, which is declared above it and so already exists when the keys are
  // copied into it.
  testsupport::SoftKeys keys_ = testsupport::CopySoftKeys(dir_.path());
  EventLog log_;
  std::vector<QString> messages_;
  FakeTray* tray_ = nullptr;
  FakeDevices* devices_ = nullptr;
  QUdpSocket removalListener_;
  // Declared last so the window is destroyed before the fakes' log, the listener and the key
  // folder it uses.
  std::unique_ptr<CKetravoDlg> window_;
};

}  // namespace

TEST_F(ProgramWindow, ListsTheKeysAndTheStoreAndFollowsKeysPluggedInAndOut) {
  ASSERT_TRUE(Tree() && StoreList());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Tree()->topLevelItemCount() == 2; }, kWaitMs));
  EXPECT_EQ(Keys(), (QStringList{"SoftKey-A", "SoftKey-B"}));
  // Six certificates are expected in the store listing of the copied software keys.
  ASSERT_TRUE(QTest::qWaitFor([&] { return StoreList()->topLevelItemCount() == 6; }, kWaitMs));
  // A certificate chosen on the USB-key page, as a user would look at it.
  Tree()->setCurrentItem(Tree()->topLevelItem(0)->child(0));
  guitest::SaveScreenshot(*window_, "main-window-usb-key-page");
  Press("btnStorePage");
  EXPECT_TRUE(StoreList()->isVisible());
  guitest::SaveScreenshot(*window_, "main-window-store-page");
  Press("btnUsbKeyPage");

  // The notice follows the "unplug" tool's change to the key folder. The balloon names the key
  // that left, and the tree drops it.
  QString pulled = Notice(DeviceChange::Removed, "unplug SoftKey-B");
  EXPECT_TRUE(pulled.startsWith(QString::fromUtf8("证书设备拔出\n"))) << pulled.toStdString();
  EXPECT_TRUE(pulled.contains("SoftKey-B")) << pulled.toStdString();
  EXPECT_EQ(Keys(), QStringList{"SoftKey-A"});
  EXPECT_EQ(Datagrams(), 1);

  QString plugged = Notice(DeviceChange::Arrived, "plug SoftKey-B");
  EXPECT_TRUE(plugged.startsWith(QString::fromUtf8("证书设备插入\n"))) << plugged.toStdString();
  EXPECT_EQ(Keys(), (QStringList{"SoftKey-A", "SoftKey-B"}));
  EXPECT_EQ(Datagrams(), 0);
  // No error message may have been shown while following the keys in and out.
  EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();

  window_->RequestExit();
  ASSERT_TRUE(QTest::qWaitFor([&] { return log_.Count("quit") == 1; }, kWaitMs));
}

TEST_F(ProgramWindow, ExitWhileAPinDialogIsOpenClosesItFirst) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return Tree() && Tree()->topLevelItemCount() == 2; }, kWaitMs));
  Tree()->setCurrentItem(Tree()->topLevelItem(0));
  // The page's PIN dialog runs its own loop, with the page's code under it, when "退出" comes.
  bool shown = false;
  platform::ui::SetScriptedAnswerer(ketravo::kVerifyPinKind, [&](QDialog&) {
    shown = true;
    // Called while the PIN dialog's own loop runs, with the page's code waiting under it. The exit
    // must close this dialog before the program quits.
    Action(window_->trayMenu(), "退出")->trigger();
  });
  // Pressed from a zero timer so the dialog's loop starts inside the events qWaitFor processes,
  // letting the test reach its wait.
  QTimer::singleShot(0, window_.get(), [&] { Press("btnVerifyPin"); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return log_.Count("quit") == 1; }, kWaitMs));
  // The answerer captures locals by reference, so it is removed before they go out of scope.
  platform::ui::SetScriptedAnswerer(ketravo::kVerifyPinKind, nullptr);
  EXPECT_TRUE(shown);
  for (QWidget* widget : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<QDialog*>(widget) && widget->isVisible()) << widget->objectName().toStdString();
  window_->Shutdown();
  EXPECT_EQ(log_.Count("tray removed"), 1);
}

TEST_F(ProgramWindow, CheckPageAndSettings) {
  Press("btnCheckPage");
  auto* check = dynamic_cast<ketravo::CCheckDlg*>(window_->findChild<QWidget*>("checkPage"));
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->isVisible());
  EXPECT_FALSE(window_->findChild<QTreeWidget*>("devTree")->isVisible());
  guitest::SaveScreenshot(*window_, "main-window-check-page");

  bool settingsShown = false;
  platform::ui::SetScriptedAnswerer(ketravo::kSettingsKind, [&](QDialog& dialog) {
    settingsShown = dynamic_cast<ketravo::CSetDlg*>(&dialog) != nullptr;
    // Rejecting closes the settings dialog, so trigger returns and the flag can be checked right
    // after.
    dialog.reject();
  });
  Action(window_->buttonMenu(), "设置")->trigger();
  platform::ui::SetScriptedAnswerer(ketravo::kSettingsKind, nullptr);
  EXPECT_TRUE(settingsShown);
}

TEST_F(ProgramWindow, ExitWhileTheUpdateDialogChecksDoesNotWaitForIt) {
  // An update server that takes the connection and never answers: the dialog would wait for it.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  // Points the update check at a server that accepts the connection and never replies, so the
  // dialog is still checking when the exit comes.
  testsupport::WriteFile(
      keys_.dataHome() / "QUVOconfig.ini",
      "[INI_FILE]\nFileUrl=http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/update.ini\n");
  bool checking = false;
  platform::ui::SetScriptedAnswerer(ketravo::kUpdateDialogKind, [&](QDialog& dialog) {
    // The flag records that the check had not finished when the answerer ran. The quit below must
    // then come without waiting for the silent server.
    checking = !static_cast<ketravo::CCheckUpdateDlg&>(dialog).Finished();
    Action(window_->trayMenu(), "退出")->trigger();
  });
  QTimer::singleShot(0, window_.get(), [&] { Action(window_->trayMenu(), "检查更新")->trigger(); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return log_.Count("quit") == 1; }, kWaitMs));
  platform::ui::SetScriptedAnswerer(ketravo::kUpdateDialogKind, nullptr);
  EXPECT_TRUE(checking);
  window_->Shutdown();
}
