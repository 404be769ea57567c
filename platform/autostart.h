#pragma once
// Starting a program at login: an XDG autostart entry, "<name>.desktop" in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), which desktop sessions run at login.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The entry's path in ANSI; empty when no configuration folder is known or it cannot be named in CP936.
std::string AutostartEntryPath(std::string_view name);

// The Exec value that runs `argv` (CP936; argv[0] the program's full path): every argument that
// needs it quoted and escaped as desktop entries require, the program's path always.
std::string DesktopExecValue(const std::vector<std::string>& argv);

// Writes the entry at once (temporary file and rename), creating the folder.
bool WriteAutostartEntry(std::string_view name, const std::vector<std::string>& argv);
bool AutostartEntryExists(std::string_view name);
// True when the entry is gone afterwards (also when there was none).
bool RemoveAutostartEntry(std::string_view name);

}  // namespace platform
