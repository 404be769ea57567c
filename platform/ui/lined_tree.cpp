#include "platform/ui/lined_tree.h"

#include <QPainter>

#include "platform/ui/font_rows.h"

namespace platform::ui {
namespace {

constexpr int kBox = 9;  // the button's side, odd so that its sign has a middle
const QColor kLine(128, 128, 128);

// Every other pixel of a line, from `from` to `to` inclusive, starting on an even coordinate.
void DottedVertical(QPainter& p, int x, int from, int to) {
  for (int y = from + (from & 1); y <= to; y += 2) p.drawPoint(x, y);
}
void DottedHorizontal(QPainter& p, int y, int from, int to) {
  for (int x = from + (from & 1); x <= to; x += 2) p.drawPoint(x, y);
}

}  // namespace

LinedTree::LinedTree(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(true);
  setIndentation(19);
  SizeRowsToFont(this);
}

void LinedTree::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
  const int indent = indentation();
  painter->save();
  painter->fillRect(rect, palette().color(QPalette::Base));
  const int midY = rect.top() + rect.height() / 2;
  // One column of `indent` pixels per level, the item's own at the right.
  int right = rect.right() + 1;
  auto centreOf = [&](int column) { return right - (column + 1) * indent + indent / 2; };

  painter->setPen(kLine);
  const QAbstractItemModel* m = model();
  auto hasNextSibling = [m](const QModelIndex& i) { return i.row() + 1 < m->rowCount(i.parent()); };
  // The item's own column: up to its middle (from its parent, or from the item above it), across,
  // and on down when a sibling follows.
  int x = centreOf(0);
  bool first = index.row() == 0 && !index.parent().isValid();
  if (!first) DottedVertical(*painter, x, rect.top(), midY);
  if (hasNextSibling(index)) DottedVertical(*painter, x, midY, rect.bottom());
  DottedHorizontal(*painter, midY, x, right - 2);
  // The columns of its ancestors: a line through where an ancestor has a sibling still to come.
  int column = 1;
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent(), ++column) {
    if (hasNextSibling(up)) DottedVertical(*painter, centreOf(column), rect.top(), rect.bottom());
  }

  if (m->hasChildren(index)) {
    QRect box(x - kBox / 2, midY - kBox / 2, kBox - 1, kBox - 1);
    painter->setPen(kLine);
    painter->setBrush(Qt::white);
    painter->drawRect(box);
    painter->setPen(Qt::black);
    painter->drawLine(x - 2, midY, x + 2, midY);
    if (!isExpanded(index)) painter->drawLine(x, midY - 2, x, midY + 2);
  }
  painter->restore();
}

}  // namespace platform::ui
