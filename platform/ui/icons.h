#pragma once
// The pictures of the system's windows, drawn in code.
#include <QColor>
#include <QPixmap>
#include <QSize>

#include "platform/ui/glyphs.h"

namespace platform::ui {

// The pictures of one button, one per state.
struct IconSet {
  QPixmap normal;  // the pointer away
  QPixmap hover;   // the pointer over it
  QPixmap disabled;
  QPixmap selected;  // a page button whose page is shown; none on a dialog's button
};

// A transparent picture of `size`, to draw on.
QPixmap BlankPixmap(QSize size);

// 16 x 16: a certificate with its seal and ribbons, for list rows.
QPixmap CertificateIcon(const QColor& seal = QColor(220, 170, 30), const QColor& ribbons = QColor(200, 40, 40));

// The 16 x 16 pictures of a button of the library's dialogs: the glyph in its colour (green OK, red
// cancel, blue view, teal refresh), lighter with the pointer over it, grey when disabled.
IconSet DialogButtonIcons(Glyph glyph);

}  // namespace platform::ui
