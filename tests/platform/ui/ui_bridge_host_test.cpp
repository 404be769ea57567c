// The UI bridge in a process whose main thread runs a Qt application, as in Ketravo: calls come
// from a worker thread.
#include "platform/ui/ui_bridge.h"

#include <atomic>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

int argc = 1;
char name[] = "test";
char* argv[] = {name, nullptr};

}  // namespace

TEST(UiBridgeHost, WorkerCallsRunOnTheApplicationsThread) {
  QApplication app(argc, argv);
  SetScriptedAnswerer("test", [](QDialog& dialog) { dialog.accept(); });
  std::optional<int> result;
  QThread* ranOn = nullptr;
  std::thread worker([&] {
    RunOnGuiThread([&ranOn] { ranOn = QThread::currentThread(); });
    result = ExecDialog<int>("test", [] { return std::make_unique<QDialog>(); }, [](QDialog&, int r) { return r; });
    QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
  app.exec();
  worker.join();
  EXPECT_EQ(ranOn, app.thread());
  EXPECT_EQ(result, QDialog::Accepted);
  SetScriptedAnswerer("test", nullptr);

  // The application quits while the worker waits for a dialog: the worker is released.
  std::atomic<bool> shown = false;
  SetScriptedAnswerer("test", [&shown](QDialog&) { shown = true; });
  result = 42;
  std::thread waiting([&] {
    result = ExecDialog<int>("test", [] { return std::make_unique<QDialog>(); }, [](QDialog&, int r) { return r; });
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (shown) QCoreApplication::quit();
  });
  poll.start(5);
  app.exec();
  waiting.join();
  EXPECT_EQ(result, std::nullopt);
  // Closing: refused at once.
  EXPECT_FALSE(RunOnGuiThread([] {}));
}

TEST(UiBridgeNoDisplay, WithoutADisplayEveryDialogIsCancelled) {
  // Only meaningful before any application exists in this process.
  if (QCoreApplication::instance()) GTEST_SKIP();
  ::unsetenv("QT_QPA_PLATFORM");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(RunOnGuiThread([] { ADD_FAILURE() << "ran without a display"; }));
  EXPECT_EQ(ExecDialog<int>("test", [] { return std::make_unique<QDialog>(); }, [](QDialog&, int r) { return r; }),
            std::nullopt);
  EXPECT_FALSE(QCoreApplication::instance());
}
