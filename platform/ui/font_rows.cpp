/*
 * Makes item-view rows tall enough for their text while keeping the cut-text tooltips of
 * CutTextDelegate. SizeRowsToFont installs the delegate with the view as its QObject parent.
 */
#include "platform/ui/font_rows.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QFontMetrics>

namespace platform::ui {
namespace {

constexpr int kRoom = 2;  // pixels above and below the text

}  // namespace

QSize FontRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  QFontMetrics metrics(item.font);
  // Takes the taller of the font's line height and the text's bounding box, plus 2 pixels above
  // and below, and never goes below the base hint. A 17-pixel line gives rows at least 21 pixels
  // high.
  int text = std::max(metrics.height(), metrics.boundingRect(item.text).height());
  size.setHeight(std::max(size.height(), text + 2 * kRoom));
  return size;
}

void SizeRowsToFont(QAbstractItemView* view) { view->setItemDelegate(new FontRowDelegate(view)); }

}  // namespace platform::ui
