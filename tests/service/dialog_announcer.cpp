// Preloaded into the real ketravo-service or ketravo by tests: prints "dialog open: KIND WINDOW"
// (the dialog's native window) on standard output once a dialog of the library is shown, and
// leaves it open for the user.
#include <QDialog>

#include <cstdio>

#include "platform/ui/ui_bridge.h"

namespace {

[[maybe_unused]] const bool installed = [] {
  for (const char* kind : {"select-certificate", "origin question"}) {
    platform::ui::SetScriptedAnswerer(kind, [kind](QDialog& dialog) {
      std::printf("dialog open: %s %llu\n", kind, static_cast<unsigned long long>(dialog.winId()));
      std::fflush(stdout);
    });
  }
  return true;
}();

}  // namespace
