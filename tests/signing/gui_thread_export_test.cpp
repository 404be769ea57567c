// A host program with a Qt application calls an export on its GUI thread while another thread's
// export shows a dialog: the GUI thread runs the dialog while it waits for the library, and both
// calls return.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/ui/ui_bridge.h"
#include "signing/certs/select_cert_dlg.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/support.h"

TEST(GuiThreadExport, WaitingForTheLibraryKeepsAnotherThreadsDialogGoing) {
  testsupport::TempDir home;
  testsupport::UseFixtureStores(home);
  ASSERT_EQ(SetCertChooseType(0), 0);  // always ask
  bool shown = false;
  std::atomic<bool> answeredWhileWaiting = false;
  platform::ui::SetScriptedAnswerer(sablin::certs::kSelectCertKind, [&](QDialog& dialog) {
    shown = true;
    // The user answers once the GUI thread's own call waits for the library.
    auto* poll = new QTimer(&dialog);
    QObject::connect(poll, &QTimer::timeout, &dialog, [&dialog, &answeredWhileWaiting] {
      if (sablin::LibraryLockWaitersForTest() != 1) return;
      answeredWhileWaiting = true;
      QTest::mouseClick(static_cast<sablin::certs::CSelectCertDlg&>(dialog).OkButton(), Qt::LeftButton);
    });
    poll->start(10);
  });
  std::atomic<int> workerResult = -99;
  std::atomic<bool> workerDone = false;
  std::thread worker([&] {
    CertInfoRecord record{};
    workerResult = SetCertEx("", "", "", "", "", "", "RSA", &record);
    workerDone = true;
  });
  if (!QTest::qWaitFor([&shown] { return shown; }, 60000)) {  // on this thread
    worker.detach();
    FAIL() << "the dialog did not open";
  }
  // A deadlock would hold both calls for ever: past the deadline the dialog is cancelled, so that
  // the test reports instead of hanging.
  std::atomic<bool> guiDone = false;
  std::thread watchdog([&guiDone] {
    if (!testsupport::WaitUntil([&guiDone] { return guiDone.load(); }, std::chrono::minutes(3)))
      platform::ui::CancelAllDialogs();
  });
  int guiResult = SetAlgorithm("MD5RSA", "DESCBC");  // the GUI thread's own call
  guiDone = true;
  watchdog.join();
  worker.join();
  platform::ui::SetScriptedAnswerer(sablin::certs::kSelectCertKind, nullptr);
  EXPECT_TRUE(answeredWhileWaiting);
  EXPECT_EQ(workerResult, 0);
  EXPECT_TRUE(workerDone);
  EXPECT_EQ(guiResult, 0);
  ASSERT_EQ(SetCertChooseType(1), 0);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);  // the host's GUI thread is this one
  return RUN_ALL_TESTS();
}
