// ketravo: the tray program. One copy per user; its window holds the certificate pages, and the
// local signing service runs inside it until the tray menu's "退出" (or SIGTERM, SIGINT, SIGHUP).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include "manager/app/main_window.h"
#include "manager/app/program_parts.h"
#include "manager/app/single_instance.h"
#include "manager/controller/options.h"
#include "manager/look/look.h"
#include "platform/process/stop_signals.h"
#include "platform/ui/qt_texts.h"
#include "platform/ui/screen_colormap.h"
#include "platform/ui/ui_bridge.h"

namespace {

// Prints one line of what the program does, for whoever started it from a terminal.
void Report(const char* line) {
  std::printf("ketravo: %s\n", line);
  std::fflush(stdout);
}

// Reports the window's first paint: the moment it is on the screen.
class FirstPaint : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      Report("window shown");
      watched->removeEventFilter(this);
    }
    return false;
  }
};

bool PlatformGiven(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!platform::ui::DisplayAvailable() && !PlatformGiven(argc, argv)) {
    std::fprintf(
        stderr,
        "ketravo: 没有可用的图形显示（DISPLAY 与 WAYLAND_DISPLAY 都不可用），程序无法显示窗口。\n"
        "ketravo: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY works); the window cannot be shown.\n"
        "ketravo: run the local signing service without a window with ketravo-service.\n");
    return 1;
  }
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);  // the window hides in the tray
  platform::ui::InstallQtChineseTexts();
  platform::ui::UseDefaultColormap();
  std::vector<std::string> arguments;
  for (const QString& argument : app.arguments().mid(1)) arguments.push_back(argument.toStdString());
  std::string error;
  std::optional<ketravo::Options> options = ketravo::ParseArguments(arguments, error);
  if (!options) {
    std::fprintf(stderr, "ketravo: %s\nusage: ketravo [hidden] [--port N]\n", error.c_str());
    return 2;
  }
  ketravo::look::InstallLook();

  // Caught before the socket that others find this copy by exists: a stop signal from then on ends
  // the program through its orderly path (the event loop reads it once the window runs).
  const bool catchingStopSignals = platform::CatchStopSignals();
  ketravo::SingleInstance instance(ketravo::SingleInstance::DefaultFolder());
  switch (instance.Start()) {
    case ketravo::SingleInstance::Outcome::First:
      if (!instance.error().isEmpty()) std::fprintf(stderr, "ketravo: %s\n", qPrintable(instance.error()));
      break;
    case ketravo::SingleInstance::Outcome::OtherShown: Report("already running; its window was shown"); return 0;
    case ketravo::SingleInstance::Outcome::OtherSilent: Report("already running (it did not answer)"); return 0;
    case ketravo::SingleInstance::Outcome::Failed: {
      QString text = QString::fromUtf8("Ketravo 无法启动：%1").arg(instance.error());
      std::fprintf(stderr, "ketravo: %s\n", qPrintable(text));
      // Said on the screen too, for a start from the desktop's menu; nobody sees the offscreen one.
      if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Ketravo"), text, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
      }
      return 1;
    }
  }

  ketravo::WindowParts parts = ketravo::MakeProgramParts();
  parts.program.servicePort = options->servicePort;
  ketravo::CKetravoDlg window(std::move(parts));
  instance.OnShowRequested([&window] {
    window.ShowFromOutside();
    Report("window shown on request");
  });
  std::unique_ptr<QSocketNotifier> stopSignals;
  if (catchingStopSignals) {
    stopSignals = std::make_unique<QSocketNotifier>(platform::StopSignalFd(), QSocketNotifier::Read);
    QObject::connect(stopSignals.get(), &QSocketNotifier::activated, &window, [&window] {
      platform::TakeStopSignals();
      window.RequestExit();
    });
  }
  FirstPaint firstPaint;
  window.installEventFilter(&firstPaint);

  window.Start(options->hidden);
  int result = app.exec();
  Report("exiting");
  window.Shutdown();
  if (window.managerLeftBehind()) {
    // A thread is still inside a device library: end without the destructors it might need.
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}
