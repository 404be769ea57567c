#pragma once
// The program's icon (window, tray, About box) and the main window's background, drawn in code.
#include <QIcon>
#include <QPixmap>

namespace ketravo {

QIcon ProgramIcon();

// The dialogs' blue, with the program's icon and `name` in the top band.
QPixmap WindowBackground(QSize size, const QString& name);

}  // namespace ketravo
