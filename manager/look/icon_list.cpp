/*
 * Sets a delegate that draws each line itself. It reads the line's image index from kImageRole,
 * takes the pixmap from the owning IconList, and lays out the image and the text. The images and
 * the size given to setImages drive both the painting and the size hint.
 */
#include "manager/look/icon_list.h"

#include <QPainter>
#include <QStyledItemDelegate>

namespace ketravo::look {
namespace {

class LineDelegate : public QStyledItemDelegate {
 public:
  explicit LineDelegate(IconList* list) : QStyledItemDelegate(list), list_(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QVariant imageIndex = index.data(IconList::kImageRole);
    if (!imageIndex.isValid()) return;  // a line without its record stays blank
    painter->save();
    bool selected = option.state & QStyle::State_Selected;
    QRect line = option.rect;
    painter->fillRect(line, option.palette.color(selected ? QPalette::Highlight : QPalette::Base));
    int textLeft = line.left();
    QPixmap image = list_->image(imageIndex.toInt());
    // An index out of range gives a null pixmap, so the text then starts at the line's left edge
    // with no gap for an image.
    if (!image.isNull()) {
      QSize size = list_->imageSize();
      painter->drawPixmap(QRect(QPoint(line.left() + 2, line.top() + 2), size), image);
      textLeft = line.left() + size.width() + 4;
    }
    painter->setFont(option.font);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(QRect(textLeft, line.top(), line.right() - textLeft + 1, line.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data(Qt::DisplayRole).toString());
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QFontMetrics metrics(option.font);
    int textHeight = metrics.height();
    // The width counts the text, the image and a 4 px gap; 16 px images with 12 px text give lines
    // max(20, 12) = 20 px high.
    int width = metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + list_->imageSize().width() + 4;
    return QSize(width, std::max(list_->imageSize().height() + 4, textHeight));
  }

 private:
  IconList* list_;
};

}  // namespace

IconList::IconList(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new LineDelegate(this));
  setUniformItemSizes(false);
}

void IconList::setImages(const QList<QPixmap>& images, QSize size) {
  images_ = images;
  imageSize_ = size;
  // Lays the items out again, so their size hints pick up the new image size.
  doItemsLayout();
}

int IconList::addLine(const QString& text, int image) {
  auto* item = new QListWidgetItem(text);
  item->setData(kImageRole, image);
  addItem(item);
  // The row is read back after addItem, so it is the row where the item actually ended up.
  return row(item);
}

}  // namespace ketravo::look
