#pragma once
// Cells that the view cuts short show their whole text in a tooltip: a name that ends in "…" where
// two rows differ is read whole under the pointer. A cell shown whole has no tooltip of its text
// (an item's own tooltip, where one is set, still shows).
#include <QStyledItemDelegate>

namespace platform::ui {

class CutTextDelegate : public QStyledItemDelegate {
 public:
  explicit CutTextDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

  // Whether the cell's text is wider than the room it is drawn in: here as the view's style lays
  // out a cell of QStyledItemDelegate; a delegate that draws its cells itself says its own.
  virtual bool TextCut(const QStyleOptionViewItem& option, const QModelIndex& index) const;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
};

}  // namespace platform::ui
