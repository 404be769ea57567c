// The program as a user starts it: one copy per user, a later start showing the first, a crashed
// run's leftovers, a stop signal as it starts, no display, a port already taken. Each run has its own
// runtime and data folders.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

#include "service/socket_server.h"
#include "tests/support/support.h"

namespace {

// Each wait for the program: its start with sanitizers on a loaded machine may take a minute.
constexpr int kWaitMs = 120000;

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
    if (!arguments.contains("--port"))
      arguments << "--port"
                << "0";
    process->start(QString::fromUtf8(KETRAVO_PROGRAM), arguments);
    EXPECT_TRUE(process->waitForStarted(kWaitMs));
    return process;
  }
  std::unique_ptr<QProcess> Start(QStringList arguments = {}) { return Start(std::move(arguments), Environment()); }
  // Reads the standard output until a line holds `text` (or matches `pattern`); everything read so
  // far goes to `seen`.
  static bool WaitForLine(QProcess& process, const QString& text, QString& seen) {
    return WaitForLine(process, QRegularExpression(QRegularExpression::escape(text)), seen);
  }
  static bool WaitForLine(QProcess& process, const QRegularExpression& pattern, QString& seen) {
    QDeadlineTimer deadline(kWaitMs);
    while (!pattern.match(seen).hasMatch()) {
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

  // Waits until a file named `name` appears in the folder that the inotify descriptor `watch` watches.
  static bool WaitForCreated(int watch, const char* name) {
    QDeadlineTimer deadline(kWaitMs);
    alignas(inotify_event) char buffer[4096];
    while (!deadline.hasExpired()) {
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))) <= 0) continue;
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::strcmp(event->name, name) == 0) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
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

// A stop signal the moment the socket that later starts look for appears ends the program as one
// at any other time does: through its orderly path, with 0.
TEST_F(Program, StopSignalAsSoonAsTheSocketAppearsEndsCleanly) {
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    const std::filesystem::path runtime = runtime_ / std::to_string(run);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, runtime.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    QProcessEnvironment env = Environment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    auto process = Start({}, env);
    const bool appeared = WaitForCreated(watch, "ketravo.socket");
    ::close(watch);
    ASSERT_TRUE(appeared) << process->readAllStandardError().toStdString();
    QString out;
    Stop(*process, out);
  }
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
  const QStringList cases[] = {
      {"--prot", "1"}, {"--port", "abc"}, {"--port", "70000"}, {"--port", "-1"}, {"--port", ""}};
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

// At login the autostart entry starts "ketravo hidden" with none of the variables of a terminal:
// on scripts/make-demo's data in the home folder alone, the program still finds the demo's key
// configuration and reaches the key through it.
TEST_F(Program, HiddenOnTheDemoDataWithoutVariablesReachesTheDemoKey) {
  for (const char* machine : {"/etc/ketravo/System32/QUVOKeyConfig.xml", "/etc/ketravo/SysWOW64/QUVOKeyConfig.xml"}) {
    if (std::filesystem::exists(machine)) GTEST_SKIP() << "this machine's key configuration comes first: " << machine;
  }
  const std::filesystem::path home = data_ / "home";
  std::filesystem::create_directories(home);
  QProcessEnvironment env = Environment();
  std::string unset;
  for (const char* name : {"KETRAVO_HOME", "KETRAVO_WINDIR", "SOFTKEY_HOME", "SEALPROVIDER_HOME", "XDG_DATA_HOME",
                           "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    env.remove(name);
    unset += std::string(" -u ") + name;
  }
  env.insert("HOME", QString::fromStdString(home.string()));
  auto made = testsupport::RunCommand("env" + unset + " HOME=" + testsupport::ShellQuote(home.string()) + " " +
                                      testsupport::ShellQuote(KETRAVO_SOURCE_DIR "/scripts/make-demo") + " " +
                                      testsupport::ShellQuote(KETRAVO_BINARY_DIR) + " 2>&1");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  ASSERT_TRUE(std::filesystem::exists(home / ".local/share/ketravo/windir")) << made.output;

  auto process = Start({"hidden"}, env);
  QString out;
  const QRegularExpression serviceLine(QStringLiteral("service on 127\\.0\\.0\\.1:(\\d+)\n"));
  ASSERT_TRUE(WaitForLine(*process, serviceLine, out)) << out.toStdString();
  const QString port = serviceLine.match(out).captured(1);
  // The key's SM2 signing certificate chosen from the store, then the key's PIN checked on the key.
  auto run = testsupport::RunCommand(
      "/usr/bin/python3 " KETRAVO_SOURCE_DIR "/tests/manager/app/service_client.py " + port.toStdString() +
      R"( '{"FuncCode":1,"param0":"SC","param1":"","param2":"","param3":"","param4":"","param5":"","param6":"SM2"}')"
      R"( '{"FuncCode":95,"param0":"12345678"}' '{"FuncCode":7}')");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "0\n0\n0\n") << run.output;
  Stop(*process, out);
}
