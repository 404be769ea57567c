/*
 * Tells whether an item view's row shows its text whole, by its pixels. TextCut grabs the
 * viewport, and InkOf finds the pixel rows of the row's rectangle that differ from its most common
 * colour. InkHeight draws the same text on a white image to learn its full height. A row passes
 * when its ink clears both edges and is no shorter than that.
 */
#include "tests/platform/ui/row_ink.h"

#include <map>

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPainter>

namespace uitest {

std::optional<Ink> InkOf(const QImage& image, const QRect& area) {
  const QRect inside = area.intersected(image.rect());
  std::map<QRgb, int> counts;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y)];
  }
  if (counts.empty()) return std::nullopt;
  // The most common colour is taken as background. Only a strictly larger count replaces it, so a
  // tie keeps the lower QRgb value.
  QRgb background = counts.begin()->first;
  for (const auto& [colour, count] : counts) {
    if (count > counts[background]) background = colour;
  }
  std::optional<Ink> ink;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (image.pixel(x, y) == background) continue;
      // Offsets are from area.top() and not from the clipped top. Ink from y=105 to 107 in an area
      // starting at 100 gives {5, 7}.
      if (!ink) ink = Ink{y - area.top(), y - area.top()};
      ink->bottom = y - area.top();
      break;
    }
  }
  return ink;
}

int InkHeight(const QString& text, const QFont& font) {
  QFontMetrics metrics(font);
  // A margin of 20 pixels on each side, with the baseline a line down in an image three lines
  // tall, keeps every glyph off the image's edges.
  QImage image(metrics.horizontalAdvance(text) + 40, metrics.height() * 3, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(20, metrics.height() + metrics.ascent(), text);
  }
  std::optional<Ink> ink = InkOf(image, image.rect());
  // Both end rows count: ink from 3 to 14 is 12 pixels high. No ink gives 0.
  return ink ? ink->bottom - ink->top + 1 : 0;
}

std::optional<std::string> TextCut(QAbstractItemView& view, const QModelIndex& index) {
  const QString text = index.data(Qt::DisplayRole).toString();
  const QRect row = view.visualRect(index);
  // The keyboard focus frame lies on the row's edges: the text is measured without it.
  view.clearFocus();
  const QImage image = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  std::optional<Ink> ink = InkOf(image, row);
  const std::string what = "\"" + text.toStdString() + "\" in a row of " + std::to_string(row.height()) + " px: ";
  if (!ink) return what + "no text";
  // Ink on the row's first or last pixel row may run on past it.
  if (ink->top == 0 || ink->bottom == row.height() - 1) {
    return what + "text on the row's edge (" + std::to_string(ink->top) + " to " + std::to_string(ink->bottom) + ")";
  }
  QVariant font = index.data(Qt::FontRole);
  int whole = InkHeight(text, font.isValid() ? font.value<QFont>() : view.font());
  // Fewer pixel rows than the same text drawn freely means part of the text is clipped.
  if (ink->bottom - ink->top + 1 < whole) {
    return what + "text " + std::to_string(ink->bottom - ink->top + 1) + " px high of " + std::to_string(whole);
  }
  return std::nullopt;
}

}  // namespace uitest
