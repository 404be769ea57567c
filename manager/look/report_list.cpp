/*
 * Builds a report list from a QTreeWidget with the gradient header, the row delegate, flat rows
 * and single-row selection, then names and places it in dialog units.
 */
#include "manager/look/report_list.h"

#include <QTreeWidget>

#include "manager/look/gradient_header.h"
#include "manager/look/look.h"
#include "manager/look/row_delegate.h"

namespace ketravo::look {

QTreeWidget* AddReportList(QWidget* parent, const char* name, int controlId, const QStringList& titles, int x, int y,
                           int width, int height) {
  auto* list = new QTreeWidget(parent);
  Name(list, name, controlId);
  auto* header = new GradientHeader;
  // The header is created without a parent; setHeader makes the list take ownership of it.
  list->setHeader(header);
  header->setGradient(PageBlue(), 3);
  header->setStretchLastSection(false);
  list->setItemDelegate(new RowDelegate(list));
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setHeaderLabels(titles);
  KeepSelectionShown(list);
  Place(list, x, y, width, height);
  return list;
}

// The frame is on both sides, so a list 300 px wide with a 1 px frame has 298 px inside.
int ClientWidth(const QTreeWidget* list) { return list->width() - 2 * list->frameWidth(); }

}  // namespace ketravo::look
