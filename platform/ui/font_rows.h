#pragma once
// Rows of a list or a tree as high as their text needs: the font's line, or the text's own glyphs
// where they reach beyond it, with room above and below, so that no row cuts its text (the
// selected row's included) and neighbouring rows do not touch. A cell cut short shows its whole
// text in a tooltip.
#include "platform/ui/cut_text.h"

class QAbstractItemView;

namespace platform::ui {

class FontRowDelegate : public CutTextDelegate {
 public:
  explicit FontRowDelegate(QObject* parent = nullptr) : CutTextDelegate(parent) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Gives `view` a FontRowDelegate.
void SizeRowsToFont(QAbstractItemView* view);

}  // namespace platform::ui
