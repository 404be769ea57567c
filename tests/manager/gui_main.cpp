// The main of the GUI tests: a QApplication on the main thread with Ketravo's look and Qt's texts in
// Chinese, as the program has them, so that every test drives its widgets directly and the UI
// bridge runs dialogs on this thread.
#include <gtest/gtest.h>
#include <QApplication>

#include "manager/look/look.h"
#include "platform/ui/qt_texts.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The tests' platform, also when the test list is asked for without CTest's environment.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ketravo::look::InstallLook();
  platform::ui::InstallQtChineseTexts();
  return RUN_ALL_TESTS();
}
