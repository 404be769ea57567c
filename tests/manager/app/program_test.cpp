// The program as a user starts it: one copy per user, a later start showing the first, a crashed
// run's leftovers, no display, a port already taken. Each run has its own runtime and data folders.
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <gtest/gtest.h>

#include "service/socket_server.h"
#include "tests/support/support.h"

namespace {

constexpr int kWaitMs = 30000;

class Program : public ::testing::Test {
 protected:
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.path().string()));
    env.insert("KETRAVO_HOME", QString::fromStdString(data_.path().string()));
    // No key configuration and no software keys but the test's own.
    env.insert("KETRAVO_WINDIR", QString::fromStdString((data_ / "windir").string()));
    env.insert("SOFTKEY_HOME", QString::fromStdString((data_ / "softkey").string()));
    return env;
  }
  // Starts ketravo with `arguments` (the service on a free port unless given).
  std::unique_ptr<QProcess> Start(QStringList arguments, QProcessEnvironment env) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    if (!arguments.contains("--port")) arguments << "--port" << "0";
    process->start(QString::fromUtf8(KETRAVO_PROGRAM), arguments);
    EXPECT_TRUE(process->waitForStarted(kWaitMs));
    return process;
  }
  std::unique_ptr<QProcess> Start(QStringList arguments = {}) { return Start(std::move(arguments), Environment()); }
  // Reads the standard output until a line holds `text`; everything read so far goes to `seen`.
  static bool WaitForLine(QProcess& process, const QString& text, QString& seen) {
    QDeadlineTimer deadline(kWaitMs);
    while (!seen.contains(text)) {
      if (deadline.hasExpired() || process.state() == QProcess::NotRunning) return false;
      if (process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
        seen += QString::fromUtf8(process.readAllStandardOutput());
    }
    return true;
  }
  static void Stop(QProcess& process, QString& seen) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(kWaitMs));
    seen += QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  }

  testsupport::TempDir runtime_, data_;
};

}  // namespace

TEST_F(Program, LaterStartShowsTheFirstAndEnds) {
  auto first = Start();
  QString firstOut;
  ASSERT_TRUE(WaitForLine(*first, "window shown", firstOut)) << firstOut.toStdString();
  EXPECT_TRUE(firstOut.contains("service on 127.0.0.1:")) << firstOut.toStdString();
  // "hidden" on the later start changes nothing: it only asks the first to show itself.
  for (QStringList arguments : {QStringList{}, QStringList{"hidden"}}) {
    auto later = Start(arguments);
    ASSERT_TRUE(later->waitForFinished(kWaitMs));
    EXPECT_EQ(later->exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(later->readAllStandardOutput()).contains("already running; its window was shown"));
    ASSERT_TRUE(WaitForLine(*first, "window shown on request", firstOut));
    firstOut.remove(firstOut.indexOf("window shown on request"), 23);
  }
  QString rest;
  Stop(*first, rest);
  EXPECT_TRUE(rest.contains("exiting")) << rest.toStdString();
}

TEST_F(Program, CrashedRunLeavesNothingInTheWay) {
  auto crashed = Start();
  QString out;
  ASSERT_TRUE(WaitForLine(*crashed, "window shown", out)) << out.toStdString();
  ::kill(static_cast<pid_t>(crashed->processId()), SIGKILL);
  ASSERT_TRUE(crashed->waitForFinished(kWaitMs));
  EXPECT_TRUE(std::filesystem::exists(runtime_ / "ketravo.lock"));
  EXPECT_TRUE(std::filesystem::exists(runtime_ / "ketravo.socket"));
  auto next = Start();
  out.clear();
  ASSERT_TRUE(WaitForLine(*next, "window shown", out)) << out.toStdString();
  Stop(*next, out);
}

TEST_F(Program, NoDisplaySaysSoAndEnds) {
  QProcessEnvironment env = Environment();
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
  auto process = Start({}, env);
  ASSERT_TRUE(process->waitForFinished(kWaitMs));
  EXPECT_EQ(process->exitCode(), 1);
  QString error = QString::fromUtf8(process->readAllStandardError());
  EXPECT_TRUE(error.contains("ketravo-service")) << error.toStdString();
}

TEST_F(Program, NoFolderForTheLockSaysSoAndEnds) {
  testsupport::WriteFile(data_ / "file", "");
  QProcessEnvironment env = Environment();
  env.remove("XDG_RUNTIME_DIR");
  env.insert("KETRAVO_HOME", QString::fromStdString((data_ / "file/below").string()));
  auto process = Start({}, env);
  ASSERT_TRUE(process->waitForFinished(kWaitMs));
  EXPECT_EQ(process->exitCode(), 1);
  QString error = QString::fromUtf8(process->readAllStandardError());
  EXPECT_TRUE(error.contains(QString::fromUtf8("无法启动"))) << error.toStdString();
}

TEST_F(Program, DataFolderThatCannotBeMadeTheWindowStillRuns) {
  // The lock lives in the runtime folder; stores and settings cannot be had, and the window says
  // what it could not read rather than ending or hanging.
  testsupport::WriteFile(data_ / "file", "");
  QProcessEnvironment env = Environment();
  env.insert("KETRAVO_HOME", QString::fromStdString((data_ / "file/below").string()));
  auto process = Start({}, env);
  QString out;
  ASSERT_TRUE(WaitForLine(*process, "window shown", out)) << out.toStdString();
  Stop(*process, out);
}

TEST_F(Program, PortTakenTheProgramRunsOn) {
  service::CSocketTcpS other;
  ASSERT_TRUE(other.StartServer("127.0.0.1", 0));
  auto process = Start({"--port", QString::number(other.Port())});
  QString out;
  ASSERT_TRUE(WaitForLine(*process, "window shown", out)) << out.toStdString();
  Stop(*process, out);
  EXPECT_FALSE(out.contains("service on"));
}

TEST_F(Program, BadOptionIsRefused) {
  const QStringList cases[] = {{"--prot", "1"}, {"--port", "abc"}, {"--port", "70000"}, {"--port", "-1"}, {"--port", ""}};
  for (const QStringList& arguments : cases) {
    auto process = Start(arguments);
    ASSERT_TRUE(process->waitForFinished(kWaitMs));
    EXPECT_EQ(process->exitCode(), 2) << arguments.join(' ').toStdString();
    QString error = QString::fromUtf8(process->readAllStandardError());
    EXPECT_TRUE(error.contains("usage")) << error.toStdString();
    if (arguments[0] == "--port") {
      EXPECT_TRUE(error.contains("0 to 65535")) << error.toStdString();
    }
  }
}
