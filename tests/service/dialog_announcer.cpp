// Preloaded into the real ketravo-service or ketravo by tests: prints "dialog open: KIND WINDOW"
// (the dialog's native window) on standard output once a dialog of the library is shown, then
// "dialog awake: KIND" once its Enter acts, and leaves it open for the user.
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <cstdio>

#include "platform/ui/ui_bridge.h"
#include "platform/ui/unasked_dialog.h"

namespace {

[[maybe_unused]] const bool installed = [] {
  // The dialogs wake as for the user: this answerer only announces them.
  platform::ui::SetWakeDelayForTest(platform::ui::kWakeDelay);
  for (const char* kind : {"select-certificate", "origin question"}) {
    platform::ui::SetScriptedAnswerer(kind, [kind](QDialog& dialog) {
      std::printf("dialog open: %s %llu\n", kind, static_cast<unsigned long long>(dialog.winId()));
      std::fflush(stdout);
      auto* watch = new QTimer(&dialog);
      QObject::connect(watch, &QTimer::timeout, [kind, watch, dialog = QPointer<QDialog>(&dialog)] {
        if (!dialog || !platform::ui::IsAwake(*dialog)) return;
        std::printf("dialog awake: %s\n", kind);
        std::fflush(stdout);
        watch->stop();
      });
      watch->start(20);
    });
  }
  return true;
}();

}  // namespace
