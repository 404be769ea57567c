#pragma once
// The shell's "open" on Linux: the desktop's opener, xdg-open, started directly with an
// argument vector (never through a shell).
#include <string>

namespace service {

// Opens a file, program or address (CP936). Refuses an empty target and one that starts with "-"
// (the opener would take it as an option). 0 when the opener was started, else -1.
int ShellOpen(const std::string& ansiTarget);

}  // namespace service
