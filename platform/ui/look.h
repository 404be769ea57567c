#pragma once
// The shared look of the system's windows: the dialog font "宋体" at 9 points (served by a
// Song-style CJK font through a fontconfig alias of our own), the blue background, dialog units.
// Dialog units have one fixed size, that of "宋体" 9 at 96 dots per inch (base units 6 x 12 px,
// 1.5 px per unit both ways), whatever font a machine serves: layouts and screenshots stay the same.
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>

class QDialog;
class QWidget;

namespace platform::ui {

// The dialog background colour.
inline QColor DialogBlue() { return QColor(90, 150, 191); }

// Adds our fontconfig aliases ("宋体", "SimSun", "新宋体", "NSimSun" and "MS Shell Dlg", which a
// Chinese system serves with its Song font, to AR PL UMing) to the process's font configuration.
// Once per process; before the first window is best.
void InstallFontAliases();

// "宋体" at `points` (9 for nearly every dialog), unsmoothed.
QFont DialogFont(int points = 9);

// "MS Shell Dlg" at `points` (8 for the dialogs that keep the system's default look), unsmoothed.
QFont ShellDialogFont(int points = 8);

// A rectangle in dialog units, in pixels, rounded as the system rounds: a horizontal unit is a
// quarter of the 6 px base width, a vertical one an eighth of the 12 px base height.
QRect DialogUnitsToPixels(int x, int y, int width, int height);

// Window flags of the library's dialogs: caption, system menu, close box, always on top.
Qt::WindowFlags DialogFlags();

// Caption, application-modal, the dialog font (or `font`), and a fixed size in dialog units.
void SetUpDialog(QDialog& dialog, const QString& caption, int widthUnits, int heightUnits);
void SetUpDialog(QDialog& dialog, const QString& caption, int widthUnits, int heightUnits, const QFont& font);

// Places a child at a rectangle in dialog units.
void PlaceInDialogUnits(QWidget* widget, int x, int y, int width, int height);

// The dialogs' background: blue with a faint pattern of our own, drawn to `size`.
QPixmap BlueBackground(QSize size);

}  // namespace platform::ui
