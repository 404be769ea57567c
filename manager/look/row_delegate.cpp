/*
 * Paints report rows. Column 0 takes its row image from the item's decoration. TextRoom gives
 * paint and TextCut the same text rectangle, so a text is drawn elided exactly when TextCut
 * reports it as cut.
 */
#include "manager/look/row_delegate.h"

#include <QIcon>
#include <QPainter>

#include "manager/look/look.h"

namespace ketravo::look {
namespace {

constexpr int kImageSize = 16;
// Room kept free at a cell's right edge, so that a long text never touches the next column.
constexpr int kRightInset = 4;

// A non-null pixmap is used as it is. Otherwise an icon is rendered at 16 x 16, and anything else
// gives a null pixmap, meaning no image.
QPixmap RowImage(const QModelIndex& index) {
  QVariant decoration = index.data(Qt::DecorationRole);
  if (decoration.canConvert<QPixmap>() && !decoration.value<QPixmap>().isNull()) return decoration.value<QPixmap>();
  if (decoration.canConvert<QIcon>()) return decoration.value<QIcon>().pixmap(kImageSize, kImageSize);
  return {};
}

}  // namespace

RowDelegate::RowDelegate(QObject* parent) : platform::ui::CutTextDelegate(parent) {}

QRect RowDelegate::TextRoom(const QRect& cell, const QModelIndex& index, int textHeight) {
  int textLeft = cell.left();
  if (index.column() == 0) {
    QPixmap image = RowImage(index);
    if (!image.isNull()) textLeft = TextLeft(cell.left(), image.width());
  }
  // The text ends kRightInset pixels before the cell's right edge. For a cell from x = 0 to 99
  // with no image, the width is 99 - 4 - 0 + 1 = 96. A width that would be negative is held at 0.
  return QRect(textLeft, cell.top() + (cell.height() - textHeight) / 2,
               std::max(0, cell.right() - kRightInset - textLeft + 1), textHeight);
}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  QRect cell = option.rect;
  int textLeft = cell.left();
  if (index.column() == 0) {
    QPixmap image = RowImage(index);
    if (!image.isNull()) {
      textLeft = TextLeft(cell.left(), image.width());
      // The strip under the image, up to 2 px before the text, keeps the base colour even on a
      // selected row. With a 16 px image at cell left 0, the text starts at 20 and the strip is 18
      // px wide.
      painter->fillRect(QRect(cell.left(), cell.top(), textLeft - 2 - cell.left(), cell.height()),
                        option.palette.color(QPalette::Base));
      painter->drawPixmap(cell.left(), cell.top(), image);
    }
  }
  bool selected = option.state & QStyle::State_Selected;
  QRect fill(textLeft == cell.left() ? cell.left() : textLeft - 2, cell.top(), 0, cell.height());
  fill.setRight(cell.right());
  painter->fillRect(fill, option.palette.color(selected ? QPalette::Highlight : QPalette::Base));

  QFont font = SongPixelFont(12);
  QFontMetrics metrics(font);
  QRect text = TextRoom(cell, index, metrics.height());
  Qt::Alignment alignment = Qt::AlignLeft;
  QVariant align = index.data(Qt::TextAlignmentRole);
  // Only the horizontal part of the item's alignment is kept; TextRoom already does the vertical
  // centring.
  if (align.isValid()) alignment = Qt::Alignment(align.toInt()) & Qt::AlignHorizontal_Mask;
  painter->setFont(font);
  painter->setPen(textColour_);
  painter->drawText(text, alignment | Qt::AlignTop | Qt::TextSingleLine,
                    metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
  painter->restore();
}

bool RowDelegate::TextCut(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QFontMetrics metrics(SongPixelFont(12));
  QString text = index.data(Qt::DisplayRole).toString();
  return metrics.elidedText(text, Qt::ElideRight, TextRoom(option.rect, index, metrics.height()).width()) != text;
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // A report row is as high as its text and 4 pixels, or its image, unless a height is set.
  int natural = std::max(size.height(), QFontMetrics(SongPixelFont(12)).height() + 4);
  size.setHeight(rowHeight_ > 0 ? rowHeight_ : natural);
  return size;
}

}  // namespace ketravo::look
