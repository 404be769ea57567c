/*
 * Draws a 240 by 240 pixel transparent seal picture with Qt and returns it as PNG bytes. The
 * picture has a red ring, a filled five-pointed star above the centre, and the name in one line
 * beneath the star. Each call builds and destroys its own QGuiApplication.
 */
#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdlib>

#include "outside/sealprovider/seal_maker.h"

namespace sealprovider {

std::vector<uint8_t> DrawSealPicture(const std::string& nameUtf8) {
  // Text needs a GUI application; this tool never shows a window.
  int argc = 1;
  char name[] = "sealprovider";
  char* argv[] = {name, nullptr};
  // A QT_QPA_PLATFORM already set by the caller is kept. Otherwise it is set before the
  // application is constructed, because the platform is chosen then.
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication application(argc, argv);
  const int size = 240;
  const QColor red(220, 30, 30);
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(red, 9));
  painter.drawEllipse(QRectF(8, 8, size - 16, size - 16));
  // A five-pointed star in the middle.
  QPainterPath star;
  const QPointF centre(size / 2.0, size / 2.0 - 12);
  // Ten points, 36 degrees apart, starting straight up at -90 degrees (y grows downward). The
  // radius alternates between 42 for the tips and 17 for the inner corners.
  for (int i = 0; i < 10; ++i) {
    const double radius = i % 2 == 0 ? 42 : 17;
    const double angle = qDegreesToRadians(-90.0 + i * 36.0);
    const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    if (i == 0) star.moveTo(point);
    else star.lineTo(point);
  }
  star.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(red);
  painter.drawPath(star);
  QFont font(QStringLiteral("AR PL UMing CN"), 20, QFont::Bold);
  painter.setFont(font);
  painter.setPen(red);
  // The text box spans x 30 to 210 and y 158 to 198, below the star, and its line is centred in
  // it.
  painter.drawText(QRectF(30, size / 2.0 + 38, size - 60, 40), Qt::AlignCenter | Qt::TextSingleLine,
                   QString::fromStdString(nameUtf8));
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // The image is saved into the QByteArray through the buffer, and those bytes are copied out.
  image.save(&buffer, "PNG");
  return std::vector<uint8_t>(png.begin(), png.end());
}

}  // namespace sealprovider
