#pragma once
// A report list as the pages show it: a list of rows under the gradient header (page blue, step
// 3), drawn by the row delegate, one row selected at a time and kept shown without the focus.
#include <QStringList>

class QTreeWidget;
class QWidget;

namespace ketravo::look {

// Made, named and placed in dialog units; the columns keep the header's default widths.
QTreeWidget* AddReportList(QWidget* parent, const char* name, int controlId, const QStringList& titles, int x, int y,
                           int width, int height);

// The width inside the list's frame, which the pages share out among the columns.
int ClientWidth(const QTreeWidget* list);

}  // namespace ketravo::look
