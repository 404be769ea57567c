#pragma once
// The ink of an item view's rows, to tell whether a row shows its text whole.
#include <optional>
#include <string>

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

class QAbstractItemView;
class QModelIndex;

namespace uitest {

// The first and last pixel rows of `area` in `image` that hold a pixel other than the area's most
// common colour (its background): nothing when there are none.
struct Ink {
  int top, bottom;
};
std::optional<Ink> InkOf(const QImage& image, const QRect& area);

// How many pixel rows `text` covers in `font`, drawn with room all around.
int InkHeight(const QString& text, const QFont& font);

// Nothing when the row of `index` shows its text whole, clear of the row's top and bottom edges
// (text and background as drawn now, the selected row's colours included); else what is wrong.
// Called on the GUI thread.
std::optional<std::string> TextCut(QAbstractItemView& view, const QModelIndex& index);

}  // namespace uitest
