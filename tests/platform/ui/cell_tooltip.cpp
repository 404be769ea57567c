#include "tests/platform/ui/cell_tooltip.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

namespace uitest {

QString CellToolTip(QAbstractItemView& view, const QModelIndex& index) {
  // A tooltip still up from before would answer for this cell: it goes first.
  QToolTip::hideText();
  QDeadlineTimer deadline(30000);
  while (QToolTip::isVisible() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  if (QToolTip::isVisible()) return QStringLiteral("(an earlier tooltip did not go)");
  QPoint at = view.visualRect(index).center();
  QHelpEvent event(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
  QApplication::sendEvent(view.viewport(), &event);
  if (!QToolTip::isVisible()) return QString();
  // As the tooltip reads: rich text as it is rendered (a tooltip is rich text when it looks so).
  QString tip = QToolTip::text();
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText().replace(QChar::Nbsp, QLatin1Char(' '));
}

}  // namespace uitest
