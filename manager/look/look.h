#pragma once
// The look that all of Ketravo's windows share: the page blue and message orange, the fonts, the
// layout in dialog units (1.5 px per unit, platform/ui/look.h), and helpers that give a page or a
// dialog its colours. Colours are per-widget palettes, never style sheets, so that the controls
// that paint themselves (gradient_header.h, row_delegate.h, ...) read them as they are.
#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>

class QAbstractItemView;
class QGroupBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace ketravo::look {

// Page blue: the background of every page and dialog but the main window.
QColor PageBlue();
// Message orange: the message line of the three pages.
QColor MessageOrange();

// Fusion style (it honours palettes on every desktop) and the font aliases. Once, after the
// QApplication is made and before the first window.
void InstallLook();

// The kit's fonts (platform/ui/look.h): "宋体" at `points` (9 for the main window, the pages and
// most dialogs), "MS Shell Dlg" at `points` (8 for the PIN change dialog, 9 for the About box).
QFont SongFont(int points = 9);
QFont ShellDlgFont(int points);
// "宋体" at a height in pixels (15 for list headers, 12 for list rows).
QFont SongPixelFont(int pixels);

// A size in dialog units, in pixels.
QSize Pixels(int widthUnits, int heightUnits);
// Places a child at a rectangle in dialog units of its parent.
void Place(QWidget* widget, int x, int y, int width, int height);

// Gives a control a name for tests and the main window (unique within its page) and the numeric
// identifier of its control as the dynamic property "controlId".
void Name(QWidget* widget, const char* objectName, int controlId);

// The page-blue background and white static texts; lists and edits keep their own colours.
void SetBlueColours(QWidget* window);
// A page or dialog with the page-blue background, white static texts and `font`, of a fixed size in
// dialog units.
void SetUpBlueWindow(QWidget* window, int widthUnits, int heightUnits, const QFont& font = SongFont());

// A static text in `colour` on the window's background.
QLabel* AddLabel(QWidget* parent, const QString& text, const QColor& colour, int x, int y, int width, int height);
// The message line (static 1012): empty, in `colour` (message orange on the pages, white on the PIN
// dialogs), named "messageLine".
QLabel* AddMessageLine(QWidget* parent, const QColor& colour, int x, int y, int width, int height);
// A group box with an etched frame, whose caption is black while what it holds keeps the window's
// colours.
QGroupBox* AddGroupBox(QWidget* parent, const QString& title, int x, int y, int width, int height);
// A read-only edit with white text on page blue (the USB-key page's selected-row box).
void MakeBlueReadOnly(QLineEdit* edit);

// Escape, Return and Enter: the keys that the pages swallow, so that none closes a page or presses
// a button.
bool IsEscapeOrEnter(int key);

// The selection of a list or tree keeps its colour when the view loses the focus.
void KeepSelectionShown(QAbstractItemView* view);

}  // namespace ketravo::look
