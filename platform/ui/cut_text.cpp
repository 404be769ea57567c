/*
 * Implements the tooltip behaviour of the row delegates. TextCut measures whether a cell's text
 * would be elided in the rectangle the style gives it. helpEvent shows the whole display text in a
 * tooltip only in that case and passes every other help event on to QStyledItemDelegate.
 */
#include "platform/ui/cut_text.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

#include "platform/ui/screen_text.h"

namespace platform::ui {

bool CutTextDelegate::TextCut(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem cell = option;
  // initStyleOption fills in the text, font and elide mode from the model, which the incoming
  // option does not carry.
  initStyleOption(&cell, index);
  if (cell.text.isEmpty()) return false;
  const QWidget* widget = cell.widget;
  const QStyle* style = widget ? widget->style() : QApplication::style();
  QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget);
  // The style draws the text inside this margin at either side, and elides it to what is left.
  int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  // The text counts as cut when eliding it to the text rectangle, less both margins, changes the
  // string.
  return QFontMetrics(cell.font).elidedText(cell.text, cell.textElideMode, text.width() - 2 * margin) != cell.text;
}

bool CutTextDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || !index.isValid() || !TextCut(option, index))
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  // Passing the cell's rectangle makes the tooltip hide once the pointer leaves this cell.
  QToolTip::showText(event->globalPos(), PlainToolTip(index.data(Qt::DisplayRole).toString()), view->viewport(),
                     option.rect);
  return true;
}

}  // namespace platform::ui
