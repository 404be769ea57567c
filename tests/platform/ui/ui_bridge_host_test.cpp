// The UI bridge in a process whose main thread runs a Qt application, as in Ketravo: calls come
// from a worker thread.
#include "platform/ui/ui_bridge.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>

#include "tests/support/fresh_process.h"

using namespace platform::ui;

namespace {

int argc = 1;
char name[] = "test";
char* argv[] = {name, nullptr};

// Runs the application's loop until something ends it, or fails the test after 60 s.
void ExecWithDeadline(QApplication& app) {
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [] {
    ADD_FAILURE() << "the loop was never ended";
    QCoreApplication::exit(1);
  });
  deadline.start(60000);
  app.exec();
}

}  // namespace

TEST(UiBridgeHost, WorkerCallsRunOnTheApplicationsThread) {
  ResetCancellationForTest();  // an application that ran before here closed the bridge as it quit
  QApplication app(argc, argv);
  // A tray program: closing its last window does not end it (else the dialog's close would end
  // the loop here and the bridge would take the application for gone).
  app.setQuitOnLastWindowClosed(false);
  SetScriptedAnswerer("test", [](QDialog& dialog) { dialog.accept(); });
  std::optional<int> result;
  QThread* ranOn = nullptr;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    RunOnGuiThread([&ranOn] { ranOn = QThread::currentThread(); });
    result = ExecDialog<int>(
        "test", [] { return std::make_unique<QDialog>(); }, [](QDialog&, int r) { return r; });
    done = true;
  });
  // Quit from the application's own loop: a quit posted by the worker could be taken by the
  // dialog's loop while it unwinds.
  QTimer finished;
  QObject::connect(&finished, &QTimer::timeout, [&] {
    if (done) QCoreApplication::exit(0);
  });
  finished.start(5);
  ExecWithDeadline(app);
  finished.stop();
  worker.join();
  EXPECT_EQ(ranOn, app.thread());
  EXPECT_EQ(result, QDialog::Accepted);
  SetScriptedAnswerer("test", nullptr);

  // The application quits while the worker waits for a dialog: the worker is released. (Leaving
  // the loop above counted as quitting, which closes the bridge: open it again.)
  ResetCancellationForTest();
  std::atomic<bool> shown = false;
  SetScriptedAnswerer("test", [&shown](QDialog&) { shown = true; });
  result = 42;
  std::thread waiting([&] {
    result = ExecDialog<int>(
        "test", [] { return std::make_unique<QDialog>(); }, [](QDialog&, int r) { return r; });
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (shown) QCoreApplication::exit(0);
  });
  poll.start(5);
  ExecWithDeadline(app);
  waiting.join();
  // Released either as cancelled or with the dialog rejected by the loop's end.
  EXPECT_TRUE(!result || *result == QDialog::Rejected);
  // Closing: refused at once.
  EXPECT_FALSE(RunOnGuiThread([] {}));
}

// In a new process, before any application exists, with no display in its environment.
TEST(UiBridgeNoDisplay, WithoutADisplayEveryDialogIsCancelled) {
  testsupport::ExpectInFreshProcess([]() -> std::string {
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    if (RunOnGuiThread([] {})) return "ran on a GUI thread";
    if (ExecDialog<int>(
            "test", [] { return std::make_unique<QDialog>(); }, [](QDialog&, int r) { return r; })) {
      return "a dialog was answered";
    }
    if (QCoreApplication::instance()) return "an application was made";
    return {};
  });
}
