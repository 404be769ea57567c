/*
 * Converts a CP936 target with FsPath and hands it to xdg-open as its only argument; a leading "-"
 * is refused.
 */
#include "platform/process/shell_open.h"

#include "platform/files.h"
#include "platform/process/process.h"

namespace platform {

bool ShellOpen(const std::string& ansiTarget) {
  if (ansiTarget.empty() || ansiTarget[0] == '-') return false;
  std::optional<std::string> target = FsPath(ansiTarget);
  return target && StartDetached("xdg-open", {*target});
}

}  // namespace platform
