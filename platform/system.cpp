#include "platform/system.h"

#include <cstdlib>
#include <mutex>
#include <sys/utsname.h>

namespace platform {
namespace {

std::mutex overridesMutex;
std::optional<std::string> windowsDirectoryOverride;
std::optional<int> architectureOverride;

// The Windows directory buffer holds 256 bytes with its NUL.
constexpr size_t kMaxWindowsDirectory = 255;

}  // namespace

std::optional<std::string> WindowsDirectory() {
  std::string dir;
  {
    std::lock_guard lock(overridesMutex);
    if (windowsDirectoryOverride) dir = *windowsDirectoryOverride;
  }
  if (dir.empty()) {
    const char* env = std::getenv("KETRAVO_WINDIR");
    dir = (env && *env) ? env : "/etc/ketravo";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.size() > kMaxWindowsDirectory) return std::nullopt;
  return dir;
}

int ProcessorArchitecture() {
  {
    std::lock_guard lock(overridesMutex);
    if (architectureOverride) return *architectureOverride;
  }
  struct utsname name;
  if (::uname(&name) != 0) return 0;
  std::string machine = name.machine;
  if (machine == "x86_64") return 9;
  if (machine == "aarch64") return 12;
  if (machine == "ia64") return 6;
  if (machine.rfind("arm", 0) == 0) return 5;
  return 0;
}

int OsBits() {
  int arch = ProcessorArchitecture();
  return (arch == 9 || arch == 6) ? 64 : 32;
}

void SetWindowsDirectoryOverride(std::optional<std::string> dir) {
  std::lock_guard lock(overridesMutex);
  windowsDirectoryOverride = std::move(dir);
}

void SetProcessorArchitectureOverride(std::optional<int> architecture) {
  std::lock_guard lock(overridesMutex);
  architectureOverride = architecture;
}

}  // namespace platform
