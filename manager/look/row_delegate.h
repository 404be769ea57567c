#pragma once
// The rows of Ketravo's report lists, drawn by us: every cell filled with the highlight colour when
// its row is selected, else with the list's base colour; the text always in the text colour
// (black, also on the highlight), "宋体" of 12 px, vertically centred, aligned by the item's text
// alignment (left by default), elided to the cell less 4 px at its right edge, so that it never
// touches the next column. In column 0 the item's decoration (the row image) sits at the cell's
// left edge, on the base colour, and the cell's fill starts 2 px left of the text. A cell whose
// text is elided shows it whole in a tooltip.
#include <QColor>

#include "platform/ui/cut_text.h"

namespace ketravo::look {

class RowDelegate : public platform::ui::CutTextDelegate {
 public:
  explicit RowDelegate(QObject* parent = nullptr);

  // 0 (the default): a row is as high as its text and 4 pixels, or its image.
  void setRowHeight(int height) { rowHeight_ = height; }
  void setTextColour(const QColor& colour) { textColour_ = colour; }

  // Where column 0's text starts in a cell at `cellLeft` when the row has an image of `imageWidth`.
  static int TextLeft(int cellLeft, int imageWidth) { return imageWidth > 0 ? cellLeft + imageWidth + 4 : cellLeft; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool TextCut(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // The room of the cell's text, its left edge after the row image in column 0.
  static QRect TextRoom(const QRect& cell, const QModelIndex& index, int textHeight);

  int rowHeight_ = 0;
  QColor textColour_{Qt::black};
};

}  // namespace ketravo::look
