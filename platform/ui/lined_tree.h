#pragma once
// A tree drawn as the system draws one with buttons and lines, whatever the colours around it:
// dotted grey lines join every item to its parent and its siblings (the top-level items too), and an
// item with children has a boxed "+" (collapsed) or "-" (expanded) on its line, in black on white.
// Fusion's own arrow takes the window's text colour, white on the pages, and vanishes on the
// white of the tree. Its rows are as high as their text needs (font_rows.h).
#include <QTreeWidget>

namespace platform::ui {

class LinedTree : public QTreeWidget {
 public:
  explicit LinedTree(QWidget* parent = nullptr);

 protected:
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
};

}  // namespace platform::ui
