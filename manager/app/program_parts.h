#pragma once
// The real parts of the main window: the certificate manager, the pages, the desktop's tray, udev's
// device notices, the update check, the settings and update dialogs, the maker's site.
#include "manager/app/window_parts.h"

namespace ketravo {

// The maker's web site ("公司网站").
inline constexpr char kMakerSite[] = "https://velto.example/";

// The UI bridge's names of the settings dialog and the update dialog (for scripted answers in tests).
inline constexpr char kSettingsKind[] = "settings";
inline constexpr char kUpdateDialogKind[] = "update-check";

WindowParts MakeProgramParts();

}  // namespace ketravo
