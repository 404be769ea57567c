/*
 * Draws the pictures in code, each on a transparent 16 x 16 pixmap from BlankPixmap with
 * antialiasing. Dialog-button pictures come from DrawGlyph in a colour chosen by glyph and state.
 * The certificate is drawn directly from shapes. DialogButtonIcons fills three states and leaves
 * the selected picture null.
 */
#include "platform/ui/icons.h"

#include <QPainter>

namespace platform::ui {
namespace {

enum class State { Normal, Hover, Disabled };

QColor DialogGlyphColour(Glyph glyph, State state) {
  // Disabled is one grey for every glyph.
  if (state == State::Disabled) return QColor(150, 150, 150);
  QColor colour;
  switch (glyph) {
    case Glyph::Ok: colour = QColor(30, 150, 60); break;
    case Glyph::Cancel: colour = QColor(200, 40, 40); break;
    case Glyph::View: colour = QColor(30, 90, 170); break;
    case Glyph::Refresh: colour = QColor(20, 130, 160); break;
    default: colour = QColor(35, 75, 125); break;
  }
  // lighter(135) makes the hover colour 35% lighter than the normal one.
  return state == State::Hover ? colour.lighter(135) : colour;
}

QPixmap DialogButtonIcon(Glyph glyph, State state) {
  QPixmap pixmap = BlankPixmap(QSize(16, 16));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  DrawGlyph(p, glyph, QRectF(0, 0, 16, 16), DialogGlyphColour(glyph, state), 2.2);
  return pixmap;
}

}  // namespace

QPixmap BlankPixmap(QSize size) {
  QPixmap pixmap(size);
  // The fill is needed because a new QPixmap's contents are undefined.
  pixmap.fill(Qt::transparent);
  return pixmap;
}

QPixmap CertificateIcon(const QColor& seal, const QColor& ribbons) {
  QPixmap pixmap = BlankPixmap(QSize(16, 16));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The sheet.
  p.setPen(QPen(QColor(70, 90, 120), 1));
  p.setBrush(QColor(250, 250, 240));
  p.drawRect(QRectF(1.5, 2.5, 13, 10));
  // Its lines of text.
  p.setPen(QPen(QColor(120, 140, 170), 1));
  p.drawLine(QPointF(3.5, 5.5), QPointF(11.5, 5.5));
  p.drawLine(QPointF(3.5, 7.5), QPointF(8.5, 7.5));
  // The seal with its ribbons.
  p.setPen(Qt::NoPen);
  p.setBrush(ribbons);
  p.drawPolygon(QPolygonF({QPointF(10, 11), QPointF(9, 15.5), QPointF(11, 14), QPointF(11.5, 11)}));
  p.drawPolygon(QPolygonF({QPointF(12, 11), QPointF(14, 15.5), QPointF(12.5, 14), QPointF(11.5, 11)}));
  // The seal is drawn after the ribbons, so its circle (y 7.4 to 12.6) covers their upper ends at
  // y 11.
  p.setBrush(seal);
  p.drawEllipse(QPointF(11.5, 10), 2.6, 2.6);
  return pixmap;
}

IconSet DialogButtonIcons(Glyph glyph) {
  return {DialogButtonIcon(glyph, State::Normal), DialogButtonIcon(glyph, State::Hover),
          DialogButtonIcon(glyph, State::Disabled), QPixmap()};
}

}  // namespace platform::ui
