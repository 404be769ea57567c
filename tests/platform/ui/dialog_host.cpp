// A host program without a Qt application that shows one dialog through the UI bridge (on the
// bridge's own GUI thread) and ends: a line edit with the focus runs Qt's cursor timers. Prints
// "accepted" when the dialog was accepted; the test reads what else it prints at exit.
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "platform/ui/ui_bridge.h"

int main() {
  using namespace platform::ui;
  SetScriptedAnswerer("host", [](QDialog& dialog) {
    auto* edit = dialog.findChild<QLineEdit*>();
    edit->setFocus();
    edit->setText(QStringLiteral("12345678"));
    QTimer::singleShot(100, &dialog, &QDialog::accept);  // a while with the cursor blinking
  });
  std::optional<int> result = ExecDialog<int>(
      "host",
      [] {
        auto dialog = std::make_unique<QDialog>();
        auto* layout = new QVBoxLayout(dialog.get());
        layout->addWidget(new QLineEdit);
        return dialog;
      },
      [](QDialog&, int execResult) { return execResult; });
  std::printf("%s\n", result == QDialog::Accepted ? "accepted" : "not accepted");
  std::fflush(stdout);
  return 0;
}
