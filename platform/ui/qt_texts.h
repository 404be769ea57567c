#pragma once
// Qt's own texts in Chinese: the standard buttons of message boxes and button boxes ("确定",
// "取消", "是(&Y)", ...), the file dialog, its overwrite question. The translation is Qt's
// qtbase_zh_CN.qm in Qt's translations folder (Debian's qt6-translations-l10n).

namespace platform::ui {

// Installs the translation into the running application, once per application; on its thread,
// before its first window. False when there is no application or the file cannot be loaded (Qt's
// texts then stay English).
bool InstallQtChineseTexts();

}  // namespace platform::ui
