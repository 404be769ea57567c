#pragma once
// The shell's "open" on Linux: the desktop's opener, xdg-open, started directly with the target as
// its one argument (never through a shell).
#include <string>

namespace platform {

// Opens a file, program or address (CP936). Refuses an empty target, one that starts with "-" (the
// opener would take it as an option) and one that is no CP936 text. True when the opener was started;
// what it then makes of the target is not known here.
bool ShellOpen(const std::string& ansiTarget);

}  // namespace platform
