/*
 * Draws the program's icon in code and builds the main window's background from it. Draw paints on
 * a fixed 32-unit grid scaled to the pixmap, so one drawing serves every size. ProgramIcon
 * collects those sizes into one icon made once and reused. WindowBackground paints a 40-pixel copy
 * of it and the name, in bold Song 16, over the blue background.
 */
#include "manager/app/program_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "manager/look/look.h"
#include "platform/ui/look.h"

namespace ketravo {
namespace {

// A certificate with a red seal on a blue tile, drawn on a 32-unit grid.
QPixmap Draw(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Scaling maps the 32-unit grid onto the pixmap: at size 16 a unit is half a pixel, at 128 it is
  // four.
  p.scale(size / 32.0, size / 32.0);

  QLinearGradient tile(0, 0, 0, 32);
  tile.setColorAt(0, QColor(110, 170, 215));
  tile.setColorAt(1, QColor(45, 100, 150));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  // The tile leaves a one-unit margin on each side, so its rounded edge stays inside the pixmap.
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);

  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(6, 7, 20, 15), 1.5, 1.5);
  p.setPen(QPen(QColor(90, 150, 191), 1.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(9, 11), QPointF(23, 11));
  p.drawLine(QPointF(9, 14.5), QPointF(17, 14.5));
  p.drawLine(QPointF(9, 18), QPointF(15, 18));

  // The seal and its ribbons.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 40, 40));
  QPainterPath ribbons;
  // Two tails share one path; the seal circle drawn after them, centred at 19.5 with radius 4.5,
  // covers their tops from y 21 to 24.
  ribbons.moveTo(19, 21);
  ribbons.lineTo(17.5, 28);
  ribbons.lineTo(20, 26.5);
  ribbons.lineTo(21.5, 28.5);
  ribbons.lineTo(22.5, 21);
  ribbons.moveTo(22, 21);
  ribbons.lineTo(23.5, 28.5);
  ribbons.lineTo(25, 26.5);
  ribbons.lineTo(27.5, 28);
  ribbons.lineTo(25.5, 21);
  p.drawPath(ribbons);
  p.drawEllipse(QPointF(22.5, 19.5), 4.5, 4.5);
  p.setBrush(QColor(250, 210, 90));
  p.drawEllipse(QPointF(22.5, 19.5), 2, 2);
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  // The pixmaps are drawn on the first call only; later calls return the same icon.
  static const QIcon icon = [] {
    QIcon drawn;
    for (int size : {16, 22, 24, 32, 48, 64, 128}) drawn.addPixmap(Draw(size));
    return drawn;
  }();
  return icon;
}

QPixmap WindowBackground(QSize size, const QString& name) {
  QPixmap picture = platform::ui::BlueBackground(size);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // The icon sits 12 pixels in; the name's box starts at x 62, ten pixels past the icon's 40-pixel
  // width, with the same top and height, so the text is centred beside it.
  painter.drawPixmap(12, 12, ProgramIcon().pixmap(40, 40));
  QFont title = look::SongFont(16);
  title.setBold(true);
  painter.setFont(title);
  painter.setPen(Qt::white);
  painter.drawText(QRect(62, 12, 300, 40), Qt::AlignLeft | Qt::AlignVCenter, name);
  return picture;
}

}  // namespace ketravo
