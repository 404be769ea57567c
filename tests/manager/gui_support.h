#pragma once
// Helpers of the GUI tests: screenshots for a person to look at, and pixels.
#include <string>

#include <QColor>
#include <QImage>
#include <QPixmap>

class QWidget;

namespace guitest {

// Saves the widget as tests/artifacts/<name>.png in the build tree.
void SaveScreenshot(QWidget& widget, const std::string& name);
// Saves the image (a grab of the screen) the same way.
void SaveScreenshot(const QPixmap& image, const std::string& name);

// The widget as it is drawn now.
QImage Grab(QWidget& widget);

// A colour as "(r, g, b)", for failure messages.
std::string Rgb(const QColor& colour);

// Whether the rectangle of the image holds a pixel of `colour`, each channel within `tolerance`
// (text is drawn smoothed: only the cores of its strokes have the text colour itself).
bool HasPixel(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 0);

// Whether a label under `root` shows markup as rich text (a font, a link) rather than as the
// characters it is made of: as Qt documents, a label in Qt::AutoText does so when
// Qt::mightBeRichText holds.
bool RendersMarkup(const QWidget& root);

// The leftmost column of the rectangle with a pixel that is not `background`; -1 when none.
int FirstColumnNotOf(const QImage& image, const QRect& area, const QColor& background);

}  // namespace guitest
