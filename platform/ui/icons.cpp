#include "platform/ui/icons.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace platform::ui {
namespace {

QPixmap Blank() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

QColor GlyphColour(ButtonGlyph glyph, ButtonState state) {
  if (state == ButtonState::Disabled) return QColor(150, 150, 150);
  QColor colour;
  switch (glyph) {
    case ButtonGlyph::Ok: colour = QColor(30, 150, 60); break;
    case ButtonGlyph::Cancel: colour = QColor(200, 40, 40); break;
    case ButtonGlyph::View: colour = QColor(30, 90, 170); break;
    case ButtonGlyph::Refresh: colour = QColor(20, 130, 160); break;
  }
  return state == ButtonState::Hover ? colour.lighter(135) : colour;
}

}  // namespace

QPixmap CertificateIcon(const QColor& seal, const QColor& ribbons) {
  QPixmap pixmap = Blank();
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
  p.setBrush(seal);
  p.drawEllipse(QPointF(11.5, 10), 2.6, 2.6);
  return pixmap;
}

QPixmap ButtonIcon(ButtonGlyph glyph, ButtonState state) {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QColor colour = GlyphColour(glyph, state);
  QPen pen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  switch (glyph) {
    case ButtonGlyph::Ok:
      p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
      break;
    case ButtonGlyph::Cancel:
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case ButtonGlyph::View:
      p.drawEllipse(QPointF(6.5, 6.5), 4, 4);
      p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
      break;
    case ButtonGlyph::Refresh: {
      QPainterPath arc;
      arc.arcMoveTo(QRectF(3, 3, 10, 10), 60);
      arc.arcTo(QRectF(3, 3, 10, 10), 60, 270);
      p.setBrush(Qt::NoBrush);
      p.drawPath(arc);
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawPolygon(QPolygonF({QPointF(9.5, 1.5), QPointF(14, 4.5), QPointF(9, 7)}));
      break;
    }
  }
  return pixmap;
}

IconButton::IconButton(const QString& text, ButtonGlyph glyph, QWidget* parent)
    : QPushButton(text, parent), glyph_(glyph) {
  setIconSize(QSize(16, 16));
  ShowState(ButtonState::Normal);
}

void IconButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  ShowState(ButtonState::Hover);
  QPushButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  ShowState(ButtonState::Normal);
  QPushButton::leaveEvent(event);
}

void IconButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) ShowState(hovered_ ? ButtonState::Hover : ButtonState::Normal);
  QPushButton::changeEvent(event);
}

void IconButton::ShowState(ButtonState state) {
  setIcon(QIcon(ButtonIcon(glyph_, isEnabled() ? state : ButtonState::Disabled)));
}

}  // namespace platform::ui
