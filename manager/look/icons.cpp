/*
 * Draws the button pictures and list images in code, each on a blank pixmap from the platform kit
 * with antialiasing. ButtonIcons builds one picture per State, either a plated face with a label
 * or the bare glyph. The State picks both the plate colours, by indexing kPlates, and the glyph
 * colour from GlyphColour. The fixed images, the round badges and the check page's shield are each
 * painted once and returned.
 */
#include "manager/look/icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "manager/look/look.h"
#include "platform/ui/icons.h"

namespace ketravo::look {
namespace {

// The order of these values matters: Face casts a State to an index into kPlates, so they must
// stay in the order of that table's rows.
enum class State { Normal, Hover, Disabled, Selected };

// onFace is true for glyphs drawn on a plate (Face) and false for bare glyphs on the window's
// background (Bare), so hover and selected glyphs get different colours in the two cases. Normal
// falls out of the switch to the final return.
QColor GlyphColour(State state, bool onFace) {
  switch (state) {
    case State::Disabled: return QColor(150, 150, 150);
    case State::Hover: return onFace ? QColor(20, 90, 170) : QColor(255, 230, 150);
    case State::Selected: return onFace ? QColor(255, 255, 255) : QColor(255, 230, 150);
    case State::Normal: break;
  }
  return onFace ? QColor(35, 75, 125) : QColor(255, 255, 255);
}

// A button face: a rounded plate with the glyph and the label.
QPixmap Face(Glyph glyph, const QString& label, QSize size, State state) {
  QPixmap pixmap = platform::ui::BlankPixmap(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The plate is inset by half a pixel so that the 1 px border, centred on the rectangle's edge,
  // covers whole pixels inside the pixmap instead of being half cut off.
  QRectF plate = QRectF(pixmap.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Top and bottom of the plate's gradient and its border, by state.
  struct Plate {
    QColor top, bottom, border;
  };
  static const Plate kPlates[] = {
      {{252, 253, 255}, {206, 222, 238}, {40, 80, 120}},    // normal
      {{255, 255, 250}, {255, 228, 160}, {200, 140, 40}},   // hover
      {{236, 236, 236}, {210, 210, 210}, {150, 150, 150}},  // disabled
      {{40, 90, 140}, {70, 125, 175}, {20, 50, 80}},        // selected
  };
  const Plate& plateColours = kPlates[static_cast<int>(state)];
  QLinearGradient fill(plate.topLeft(), plate.bottomLeft());
  fill.setColorAt(0, plateColours.top);
  fill.setColorAt(1, plateColours.bottom);
  QColor border = plateColours.border;
  p.setPen(QPen(border, 1));
  p.setBrush(fill);
  p.drawRoundedRect(plate, 3, 3);

  QColor colour = GlyphColour(state, true);
  QFont font = SongPixelFont(12);
  p.setFont(font);
  QFontMetrics metrics(font);
  int textWidth = metrics.horizontalAdvance(label);
  if (size.height() >= 40) {
    // Large: the glyph over the label.
    double glyphSize = std::min(size.width() - 8, size.height() - metrics.height() - 12);
    // The glyph is the largest square that fits in the width less 8 and in the height left after
    // the label and 12 px. A 60 x 60 face with a label 16 px high gives min(52, 32) = 32, placed
    // at x = 14 and 4 px from the top.
    QRectF box((size.width() - glyphSize) / 2, 4, glyphSize, glyphSize);
    platform::ui::DrawGlyph(p, glyph, box, colour);
    p.setPen(colour);
    p.drawText(QRect(0, size.height() - metrics.height() - 5, size.width(), metrics.height()), Qt::AlignCenter, label);
  } else {
    // Small: the glyph left of the label, the two centred together.
    int glyphSize = std::min(16, size.height() - 4);
    int gap = 4;
    // The glyph, the 4 px gap and the label are centred as one block. With a 78 x 26 face and a
    // label 48 px wide, left = (78 - 16 - 4 - 48) / 2 = 5. left is never below 2, so a label too
    // wide to centre starts near the left edge.
    int left = std::max(2, (size.width() - glyphSize - gap - textWidth) / 2);
    platform::ui::DrawGlyph(p, glyph, QRectF(left, (size.height() - glyphSize) / 2.0, glyphSize, glyphSize), colour);
    p.setPen(colour);
    p.drawText(QRect(left + glyphSize + gap, 0, size.width() - left - glyphSize - gap, size.height()),
               Qt::AlignLeft | Qt::AlignVCenter, label);
  }
  return pixmap;
}

// The glyph alone, for small tool buttons on the window's background.
QPixmap Bare(Glyph glyph, QSize size, State state) {
  QPixmap pixmap = platform::ui::BlankPixmap(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  int side = std::min(size.width(), size.height());
  platform::ui::DrawGlyph(p, glyph, QRectF((size.width() - side) / 2.0, (size.height() - side) / 2.0, side, side),
                          GlyphColour(state, false));
  return pixmap;
}

}  // namespace

IconSet ButtonIcons(Glyph glyph, const QString& label, QSize size) {
  // An empty label selects the bare glyph for all four states, and any text selects plated faces;
  // each call of make paints a new pixmap.
  auto make = [&](State state) { return label.isEmpty() ? Bare(glyph, size, state) : Face(glyph, label, size, state); };
  return {make(State::Normal), make(State::Hover), make(State::Disabled), make(State::Selected)};
}

QPixmap KeyImage() {
  QPixmap pixmap = platform::ui::BlankPixmap(QSize(16, 16));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The body of the key with its plug.
  p.setPen(QPen(QColor(30, 60, 100), 1));
  p.setBrush(QColor(60, 120, 190));
  p.drawRoundedRect(QRectF(1.5, 4.5, 10, 7), 2, 2);
  p.setBrush(QColor(200, 200, 205));
  p.drawRect(QRectF(11.5, 5.5, 3.5, 5));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(90, 90, 95));
  p.drawRect(QRectF(12.5, 6.5, 1, 1));
  p.drawRect(QRectF(12.5, 8.5, 1, 1));
  // Its light.
  p.setBrush(QColor(120, 230, 120));
  p.drawEllipse(QPointF(4.5, 8), 1.3, 1.3);
  return pixmap;
}

QPixmap Sm2CertificateImage() { return platform::ui::CertificateIcon(QColor(40, 170, 80), QColor(30, 110, 50)); }
QPixmap RsaCertificateImage() { return platform::ui::CertificateIcon(QColor(215, 60, 45), QColor(150, 30, 30)); }
QPixmap StoreCertificateImage() { return platform::ui::CertificateIcon(); }

namespace {

// A round badge of `size` pixels in `fill`, with `glyph` in white on it.
QPixmap Badge(int size, const QColor& fill, Glyph glyph) {
  QPixmap pixmap = platform::ui::BlankPixmap(QSize(size, size));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(fill.darker(140), 1));
  p.setBrush(fill);
  p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
  platform::ui::DrawGlyph(p, glyph, QRectF(size * 0.15, size * 0.15, size * 0.7, size * 0.7), Qt::white);
  return pixmap;
}

}  // namespace

QPixmap TickImage() { return Badge(16, QColor(40, 160, 60), Glyph::Ok); }
QPixmap CrossImage() { return Badge(16, QColor(210, 50, 40), Glyph::Cancel); }

QPixmap CheckPageImage() {
  QPixmap pixmap = platform::ui::BlankPixmap(QSize(46, 44));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // A white shield with a green tick, seen from the page blue.
  QRectF box(3, 1, 42, 42);
  QPainterPath shield;
  // at maps a point on a 16 x 16 design grid onto the 42 x 42 box. For example, at(8, 1) gives (3
  // + 8 * 42 / 16, 1 + 42 / 16) = (24, 3.625), the top centre of the shield.
  auto at = [&](double x, double y) {
    return QPointF(box.left() + x * box.width() / 16, box.top() + y * box.height() / 16);
  };
  shield.moveTo(at(8, 1));
  shield.lineTo(at(14.5, 3.5));
  shield.cubicTo(at(14.5, 10), at(11.5, 13.5), at(8, 15.5));
  shield.cubicTo(at(4.5, 13.5), at(1.5, 10), at(1.5, 3.5));
  shield.closeSubpath();
  QLinearGradient fill(box.topLeft(), box.bottomLeft());
  fill.setColorAt(0, QColor(255, 255, 255));
  fill.setColorAt(1, QColor(205, 225, 245));
  p.setPen(QPen(QColor(30, 70, 120), 1.5));
  p.setBrush(fill);
  p.drawPath(shield);
  p.setPen(QPen(QColor(87, 181, 12), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({at(4.8, 8), at(7.2, 10.5), at(11.2, 5.5)}));
  return pixmap;
}

QPixmap UpdateImage() { return Badge(30, QColor(40, 130, 210), Glyph::Upgrade); }

}  // namespace ketravo::look
