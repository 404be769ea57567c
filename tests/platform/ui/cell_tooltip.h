#pragma once
// The tooltip a pointer resting on a cell brings up, as the view's help event shows it.
#include <QString>

class QAbstractItemView;
class QModelIndex;

namespace uitest {

// The text of the tooltip shown for the cell of `index` (its centre) as it reads, markup rendered:
// empty when none is shown.
// Called on the GUI thread.
QString CellToolTip(QAbstractItemView& view, const QModelIndex& index);

}  // namespace uitest
