#include "platform/system.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/text.h"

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

std::optional<std::string> DataDirectory() {
  auto env = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  std::string dir = env("KETRAVO_HOME");
  if (dir.empty()) {
    std::string base = env("XDG_DATA_HOME");
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base.empty() || base[0] != '/') {
      std::string home = env("HOME");
      if (home.empty()) {
        struct passwd entry, *found = nullptr;
        char buffer[4096];
        if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
          home = found->pw_dir ? found->pw_dir : "";
        }
      }
      if (home.empty()) return std::nullopt;
      base = home + "/.local/share";
    }
    dir = base + "/ketravo";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!IsGbkRepresentable(dir)) return std::nullopt;
  return Utf8ToGbk(dir);
}

uint64_t AvailableMemory() {
  uint64_t available = UINT64_MAX;
  if (FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kib;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
        available = static_cast<uint64_t>(kib) * 1024;
        break;
      }
    }
    std::fclose(f);
  }
  return available;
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
