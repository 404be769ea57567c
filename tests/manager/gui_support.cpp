/*
 * Implements the screenshot and pixel helpers that the GUI tests share. Screenshots are written as
 * PNG files under tests/artifacts in the build tree, and the directory is created on demand. Grab
 * turns a widget into an RGB32 image, so that the pixel checks all read one format. The checks
 * clip their rectangle to the image first, so an area partly or wholly outside it is simply
 * searched less.
 */
#include "tests/manager/gui_support.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <QLabel>
#include <QTextDocument>
#include <QWidget>

namespace guitest {

void SaveScreenshot(QWidget& widget, const std::string& name) { SaveScreenshot(widget.grab(), name); }

void SaveScreenshot(const QPixmap& image, const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(KETRAVO_BINARY_DIR) / "tests/artifacts";
  // Creating the directory first lets the very first save of a run succeed. The save is an EXPECT,
  // so a failed write marks the test failed without stopping it.
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(image.save(QString::fromStdString((dir / (name + ".png")).string())));
}

bool RendersMarkup(const QWidget& root) {
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    Qt::TextFormat format = label->textFormat();
    // A label whose text holds no '<' is skipped whatever its format. Otherwise it counts when it
    // is set to rich text, or when it is set to AutoText and its text looks like markup.
    if (label->text().contains(QLatin1Char('<')) &&
        (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(label->text())))) {
      return true;
    }
  }
  return false;
}

QImage Grab(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

std::string Rgb(const QColor& colour) {
  return "(" + std::to_string(colour.red()) + ", " + std::to_string(colour.green()) + ", " +
         std::to_string(colour.blue()) + ")";
}

bool HasPixel(const QImage& image, const QRect& area, const QColor& colour, int tolerance) {
  // An empty intersection leaves the loops with nothing to visit, so the result is false.
  QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance) {
        return true;
      }
    }
  }
  return false;
}

int FirstColumnNotOf(const QImage& image, const QRect& area, const QColor& background) {
  QRect clipped = area.intersected(image.rect());
  // The scan goes column by column, so the first differing pixel found lies in the leftmost such
  // column. An empty clipped area returns -1.
  for (int x = clipped.left(); x <= clipped.right(); ++x) {
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
      if (image.pixelColor(x, y).rgb() != background.rgb()) return x;
    }
  }
  return -1;
}

}  // namespace guitest
