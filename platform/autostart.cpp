/*
 * Writes, checks and removes an XDG autostart entry. DesktopExecValue builds its Exec line in two
 * passes: shell-style quoting of each UTF-8 argument, then the desktop entry's string escapes.
 */
#include "platform/autostart.h"

#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"

namespace platform {
namespace {

// Characters that oblige an argument of Exec to be quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string QuoteArgument(std::string_view arg, bool always) {
  if (!always && !arg.empty() && arg.find_first_of(kReserved) == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string AutostartEntryPath(std::string_view name) {
  auto config = ConfigDirectory();
  if (!config || name.empty()) return {};
  return *config + "/autostart/" + std::string(name) + ".desktop";
}

// Example: the argument a"b is quoted as "a\"b", and the second pass doubles the backslash, giving
// "a\\"b".
std::string DesktopExecValue(const std::vector<std::string>& argv) {
  // Quoting first, on the UTF-8 text of each argument ...
  std::string command;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) command += ' ';
    command += QuoteArgument(GbkToUtf8(argv[i]), i == 0);
  }
  // ... then the escapes of a string value: "%" of field codes, and backslashes and control
  // characters of the file's lines.
  std::string value;
  for (char c : command) {
    switch (c) {
      case '%': value += "%%"; break;
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\r': value += "\\r"; break;
      case '\t': value += "\\t"; break;
      default: value += c;
    }
  }
  return value;
}

// Requires a non-empty program path and creates the autostart folder first.
bool WriteAutostartEntry(std::string_view name, const std::vector<std::string>& argv) {
  std::string path = AutostartEntryPath(name);
  if (path.empty() || argv.empty() || argv[0].empty()) return false;
  if (!MakeFolders(path.substr(0, path.find_last_of('/')))) return false;
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + GbkToUtf8(name) +
                      "\nExec=" + DesktopExecValue(argv) + "\nX-GNOME-Autostart-enabled=true\n";
  return WriteWholeFile(path, entry.data(), entry.size(), 0644);
}

bool AutostartEntryExists(std::string_view name) {
  std::string path = AutostartEntryPath(name);
  return !path.empty() && IsRegularFile(path);
}

bool RemoveAutostartEntry(std::string_view name) {
  std::string path = AutostartEntryPath(name);
  if (path.empty()) return false;
  return RemoveFileIfPresent(path);
}

}  // namespace platform
