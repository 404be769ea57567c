#include "manager/look/icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "manager/look/look.h"
#include "platform/ui/icons.h"

namespace ketravo::look {
namespace {

enum class State { Normal, Hover, Disabled, Selected };

QPixmap Blank(QSize size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// Draws the glyph in a square box, in `colour`, with lines of `w` pixels.
void DrawGlyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& colour) {
  const double s = box.width() / 16.0;  // the glyphs are drawn on a 16-unit grid
  auto at = [&](double x, double y) { return QPointF(box.left() + x * s, box.top() + y * s); };
  auto rect = [&](double x, double y, double w, double h) { return QRectF(at(x, y), QSizeF(w * s, h * s)); };
  QPen pen(colour, 1.8 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  auto cross = [&](double a, double b) {
    p.drawLine(at(a, a), at(b, b));
    p.drawLine(at(b, a), at(a, b));
  };
  auto padlock = [&](bool open) {
    QPainterPath shackle;
    shackle.moveTo(at(5, 8));
    shackle.lineTo(at(5, 5));
    shackle.arcTo(rect(5, 1.5, 6, 7), 180, -180);
    shackle.lineTo(at(11, open ? 4.5 : 8));
    if (open) shackle.translate(2.5 * s, -1 * s);
    p.drawPath(shackle);
    p.setBrush(colour);
    p.drawRoundedRect(rect(3, 8, 10, 7), 1.2 * s, 1.2 * s);
  };
  auto sheet = [&] {
    p.drawRect(rect(2.5, 2, 9, 12));
    p.drawLine(at(4.5, 5), at(9.5, 5));
    p.drawLine(at(4.5, 8), at(8, 8));
  };
  switch (glyph) {
    case Glyph::VerifyPin:
      padlock(false);
      p.setPen(QPen(Qt::white, 1.4 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({at(5.5, 11.5), at(7.3, 13.2), at(10.5, 9.8)}));
      break;
    case Glyph::ChangePin: {
      QPolygonF pencil({at(3, 13), at(3.5, 10.5), at(11, 3), at(13, 5), at(5.5, 12.5)});
      p.drawPolygon(pencil);
      p.drawLine(at(9.5, 4.5), at(11.5, 6.5));
      break;
    }
    case Glyph::Unlock:
      padlock(true);
      break;
    case Glyph::Register:
      sheet();
      p.drawLine(at(12, 8), at(12, 14));
      p.drawLine(at(9, 11), at(15, 11));
      break;
    case Glyph::Remove:
      sheet();
      p.drawLine(at(9, 11), at(15, 11));
      break;
    case Glyph::Export:
      p.drawPolyline(QPolygonF({at(9, 3), at(2.5, 3), at(2.5, 14), at(9, 14)}));
      p.drawLine(at(6, 8.5), at(14, 8.5));
      p.drawPolyline(QPolygonF({at(11, 5.5), at(14, 8.5), at(11, 11.5)}));
      break;
    case Glyph::View:
    case Glyph::Check:
      p.drawEllipse(rect(2, 2, 8.5, 8.5));
      p.drawLine(at(9.5, 9.5), at(14, 14));
      if (glyph == Glyph::Check) p.drawPolyline(QPolygonF({at(4, 6.5), at(5.8, 8.2), at(8.5, 4.5)}));
      break;
    case Glyph::Delete:
      p.drawLine(at(2.5, 4), at(13.5, 4));
      p.drawLine(at(6, 2.2), at(10, 2.2));
      p.drawPolygon(QPolygonF({at(4, 4), at(5, 14.5), at(11, 14.5), at(12, 4)}));
      p.drawLine(at(7, 6.5), at(7, 12));
      p.drawLine(at(9, 6.5), at(9, 12));
      break;
    case Glyph::Ok:
      p.drawPolyline(QPolygonF({at(3, 8.5), at(6.5, 12), at(13, 4)}));
      break;
    case Glyph::Cancel:
    case Glyph::Close:
      cross(4, 12);
      break;
    case Glyph::Refresh: {
      QPainterPath arc;
      arc.arcMoveTo(rect(2.5, 2.5, 11, 11), 70);
      arc.arcTo(rect(2.5, 2.5, 11, 11), 70, 280);
      p.drawPath(arc);
      p.setBrush(colour);
      p.setPen(Qt::NoPen);
      p.drawPolygon(QPolygonF({at(8.5, 0.5), at(12.5, 3), at(8.5, 5.8)}));
      break;
    }
    case Glyph::Settings: {
      for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(at(8, 8));
        p.rotate(45.0 * i);
        p.drawLine(QPointF(0, -4.5 * s), QPointF(0, -7 * s));
        p.restore();
      }
      p.drawEllipse(rect(3.5, 3.5, 9, 9));
      p.drawEllipse(rect(6.5, 6.5, 3, 3));
      break;
    }
    case Glyph::Minimise:
      p.drawLine(at(3.5, 12), at(12.5, 12));
      break;
    case Glyph::UsbKeyPage:
      p.drawRoundedRect(rect(2, 6, 9, 6), 1.5 * s, 1.5 * s);
      p.drawRect(rect(11, 7, 3.5, 4));
      p.setBrush(colour);
      p.drawEllipse(rect(4, 8, 2, 2));
      break;
    case Glyph::StorePage:
      p.drawRect(rect(4.5, 1.5, 9, 10));
      p.setBrush(Qt::white);
      p.drawRect(rect(2.5, 4.5, 9, 10));
      p.drawLine(at(4.5, 8), at(9.5, 8));
      p.drawLine(at(4.5, 11), at(8, 11));
      break;
    case Glyph::CheckPage: {
      QPainterPath shield;
      shield.moveTo(at(8, 1.5));
      shield.lineTo(at(14, 4));
      shield.cubicTo(at(14, 10), at(11, 13), at(8, 15));
      shield.cubicTo(at(5, 13), at(2, 10), at(2, 4));
      shield.closeSubpath();
      p.drawPath(shield);
      p.drawPolyline(QPolygonF({at(5, 8), at(7.3, 10.3), at(11, 6)}));
      break;
    }
    case Glyph::Repair:
      p.drawLine(at(3, 13), at(9.5, 6.5));
      p.drawArc(rect(8, 1.5, 7, 7), 200 * 16, 270 * 16);
      break;
    case Glyph::Upgrade:
      p.drawLine(at(8, 14), at(8, 3));
      p.drawPolyline(QPolygonF({at(3.5, 7.5), at(8, 3), at(12.5, 7.5)}));
      break;
  }
}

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
  QPixmap pixmap = Blank(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF plate = QRectF(pixmap.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Top and bottom of the plate's gradient and its border, by state.
  struct Plate {
    QColor top, bottom, border;
  };
  static const Plate kPlates[] = {
      {{252, 253, 255}, {206, 222, 238}, {40, 80, 120}},   // normal
      {{255, 255, 250}, {255, 228, 160}, {200, 140, 40}},  // hover
      {{236, 236, 236}, {210, 210, 210}, {150, 150, 150}}, // disabled
      {{40, 90, 140}, {70, 125, 175}, {20, 50, 80}},       // selected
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
    QRectF box((size.width() - glyphSize) / 2, 4, glyphSize, glyphSize);
    DrawGlyph(p, glyph, box, colour);
    p.setPen(colour);
    p.drawText(QRect(0, size.height() - metrics.height() - 5, size.width(), metrics.height()), Qt::AlignCenter,
               label);
  } else {
    // Small: the glyph left of the label, the two centred together.
    int glyphSize = std::min(16, size.height() - 4);
    int gap = 4;
    int left = std::max(2, (size.width() - glyphSize - gap - textWidth) / 2);
    DrawGlyph(p, glyph, QRectF(left, (size.height() - glyphSize) / 2.0, glyphSize, glyphSize), colour);
    p.setPen(colour);
    p.drawText(QRect(left + glyphSize + gap, 0, size.width() - left - glyphSize - gap, size.height()),
               Qt::AlignLeft | Qt::AlignVCenter, label);
  }
  return pixmap;
}

// The glyph alone, for small tool buttons on the window's background.
QPixmap Bare(Glyph glyph, QSize size, State state) {
  QPixmap pixmap = Blank(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  int side = std::min(size.width(), size.height());
  DrawGlyph(p, glyph, QRectF((size.width() - side) / 2.0, (size.height() - side) / 2.0, side, side),
            GlyphColour(state, false));
  return pixmap;
}

}  // namespace

IconSet ButtonIcons(Glyph glyph, const QString& label, QSize size) {
  auto make = [&](State state) { return label.isEmpty() ? Bare(glyph, size, state) : Face(glyph, label, size, state); };
  return {make(State::Normal), make(State::Hover), make(State::Disabled), make(State::Selected)};
}

QPixmap KeyImage() {
  QPixmap pixmap = Blank(QSize(16, 16));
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
  QPixmap pixmap = Blank(QSize(size, size));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(fill.darker(140), 1));
  p.setBrush(fill);
  p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
  DrawGlyph(p, glyph, QRectF(size * 0.15, size * 0.15, size * 0.7, size * 0.7), Qt::white);
  return pixmap;
}

}  // namespace

QPixmap TickImage() { return Badge(16, QColor(40, 160, 60), Glyph::Ok); }
QPixmap CrossImage() { return Badge(16, QColor(210, 50, 40), Glyph::Cancel); }

QPixmap CheckPageImage() {
  QPixmap pixmap = Blank(QSize(46, 44));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // A white shield with a green tick, seen from the page blue.
  QRectF box(3, 1, 42, 42);
  QPainterPath shield;
  auto at = [&](double x, double y) { return QPointF(box.left() + x * box.width() / 16, box.top() + y * box.height() / 16); };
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
