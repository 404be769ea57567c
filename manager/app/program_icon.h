#pragma once
// The program's icon (window, tray, About box), drawn in code.
#include <QIcon>

namespace ketravo {

QIcon ProgramIcon();

}  // namespace ketravo
