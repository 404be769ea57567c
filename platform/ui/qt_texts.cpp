/*
 * Loads Qt's qtbase translation for Chinese (China) from Qt's translations path and installs it in
 * the application. A dynamic property on the application marks success, so later calls return true
 * at once.
 */
#include "platform/ui/qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace platform::ui {

bool InstallQtChineseTexts() {
  static constexpr char kInstalled[] = "ketravoQtChineseTexts";
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  if (app->property(kInstalled).toBool()) return true;
  // Parented to the application, so it lives as long as the application.
  auto* translator = new QTranslator(app);
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    // On failure the property stays unset, so a later call tries again.
    delete translator;
    return false;
  }
  app->setProperty(kInstalled, true);
  return true;
}

}  // namespace platform::ui
