/*
 * Draws the toolbar and page icons as line art on a 16-unit grid scaled to the box's width. at()
 * maps grid points, rect() maps grid rectangles, and the pen width is also given in grid units.
 * Each Glyph is a short run of strokes, and the shapes used by several cases (padlock, sheet of
 * paper, diagonal cross) are lambdas. The pen and brush set at the start carry through a case
 * unless it changes them. The painter is not restored afterwards, so it keeps whatever pen and
 * brush the case left.
 */
#include "platform/ui/glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace platform::ui {

void DrawGlyph(QPainter& p, Glyph glyph, const QRectF& box, const QColor& colour, double lineWidth) {
  // Only the width sets the scale and the height is never read, so a box 32 wide draws at 2 pixels
  // per unit from its top-left corner.
  const double s = box.width() / 16.0;  // the glyphs are drawn on a 16-unit grid
  auto at = [&](double x, double y) { return QPointF(box.left() + x * s, box.top() + y * s); };
  auto rect = [&](double x, double y, double w, double h) { return QRectF(at(x, y), QSizeF(w * s, h * s)); };
  QPen pen(colour, lineWidth * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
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
    // The arc starts at 180° on the left of the rectangle spanning x 5 to 11 and sweeps -180°,
    // clockwise over the top, from (5,5) to (11,5).
    shackle.arcTo(rect(5, 1.5, 6, 7), 180, -180);
    shackle.lineTo(at(11, open ? 4.5 : 8));
    // For the open lock the right leg stops at 4.5 instead of 8, and the whole shackle moves right
    // 2.5 and up 1 unit so it lifts off the body.
    if (open) shackle.translate(2.5 * s, -1 * s);
    p.drawPath(shackle);
    // The body is filled with the glyph colour, and that brush stays set for the rest of the case.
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
      // The tick is drawn in white so it shows against the filled body.
      p.setPen(QPen(Qt::white, 1.4 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({at(5.5, 11.5), at(7.3, 13.2), at(10.5, 9.8)}));
      break;
    case Glyph::ChangePin: {
      QPolygonF pencil({at(3, 13), at(3.5, 10.5), at(11, 3), at(13, 5), at(5.5, 12.5)});
      p.drawPolygon(pencil);
      p.drawLine(at(9.5, 4.5), at(11.5, 6.5));
      break;
    }
    case Glyph::Unlock: padlock(true); break;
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
      // View and Check share the magnifier; Check adds a tick inside the lens.
      if (glyph == Glyph::Check) p.drawPolyline(QPolygonF({at(4, 6.5), at(5.8, 8.2), at(8.5, 4.5)}));
      break;
    case Glyph::Delete:
      p.drawLine(at(2.5, 4), at(13.5, 4));
      p.drawLine(at(6, 2.2), at(10, 2.2));
      p.drawPolygon(QPolygonF({at(4, 4), at(5, 14.5), at(11, 14.5), at(12, 4)}));
      p.drawLine(at(7, 6.5), at(7, 12));
      p.drawLine(at(9, 6.5), at(9, 12));
      break;
    case Glyph::Ok: p.drawPolyline(QPolygonF({at(3, 8.5), at(6.5, 12), at(13, 4)})); break;
    case Glyph::Cancel:
    case Glyph::Close: cross(4, 12); break;
    case Glyph::Refresh: {
      QPainterPath arc;
      arc.arcMoveTo(rect(2.5, 2.5, 11, 11), 70);
      // Draws an open circle of 280° starting at 70°, leaving a gap near the top where the
      // arrowhead sits. The pen is then removed, so the arrowhead is filled without an outline.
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
        // Draws eight spokes 45° apart, each from radius 4.5 to 7 units. Each one is drawn in a
        // frame translated to the centre and rotated, with save and restore around it.
        p.rotate(45.0 * i);
        p.drawLine(QPointF(0, -4.5 * s), QPointF(0, -7 * s));
        p.restore();
      }
      p.drawEllipse(rect(3.5, 3.5, 9, 9));
      p.drawEllipse(rect(6.5, 6.5, 3, 3));
      break;
    }
    case Glyph::Minimise: p.drawLine(at(3.5, 12), at(12.5, 12)); break;
    case Glyph::UsbKeyPage:
      p.drawRoundedRect(rect(2, 6, 9, 6), 1.5 * s, 1.5 * s);
      p.drawRect(rect(11, 7, 3.5, 4));
      p.setBrush(colour);
      p.drawEllipse(rect(4, 8, 2, 2));
      break;
    case Glyph::StorePage:
      p.drawRect(rect(4.5, 1.5, 9, 10));
      // The front sheet is filled white, so it hides the back sheet's outline where they overlap.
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
      // drawArc takes angles in sixteenths of a degree, hence the factor of 16.
      p.drawArc(rect(8, 1.5, 7, 7), 200 * 16, 270 * 16);
      break;
    case Glyph::Upgrade:
      p.drawLine(at(8, 14), at(8, 3));
      p.drawPolyline(QPolygonF({at(3.5, 7.5), at(8, 3), at(12.5, 7.5)}));
      break;
  }
}

}  // namespace platform::ui
