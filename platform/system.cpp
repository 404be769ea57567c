/*
 * Answers questions the program would ask Windows by reading Linux sources: environment variables,
 * the passwd entry, /proc, uname and os-release files. Each folder path is built in UTF-8 and
 * trimmed of trailing slashes, then returned only after an exact conversion to CP936, so callers
 * get ANSI text or nothing. WindowsDirectory and ProcessorArchitecture first check test overrides,
 * which share one mutex. WindowsPathToLocal builds on both: it maps a C:\Windows path into the
 * folder WindowsDirectory chooses, with the system folder picked by OsBits.
 */
#include "platform/system.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace platform {
namespace {

// Guards both overrides; readers copy a value under the lock and release it before any environment
// or file work.
std::mutex overridesMutex;
std::optional<std::string> windowsDirectoryOverride;
std::optional<int> architectureOverride;

// The Windows directory buffer holds 256 bytes with its NUL.
constexpr size_t kMaxWindowsDirectory = 255;

}  // namespace

namespace {

constexpr char kMachineWindowsDirectory[] = "/etc/ketravo";

bool HoldsKeyConfiguration(const std::string& ansiDir) {
  return FileExists(ansiDir + "/System32/QUVOKeyConfig.xml") || FileExists(ansiDir + "/SysWOW64/QUVOKeyConfig.xml");
}

}  // namespace

std::optional<std::string> WindowsDirectory() {
  std::string dir;
  {
    // The override is copied out so that the lock is not held during the environment and file
    // checks below.
    std::lock_guard lock(overridesMutex);
    if (windowsDirectoryOverride) dir = *windowsDirectoryOverride;
  }
  if (dir.empty()) {
    const char* env = std::getenv("KETRAVO_WINDIR");
    if (env && *env) {
      // UTF-8, as the environment holds it; the code page that every path inside is in.
      std::optional<std::string> ansi = Utf8ToGbkExact(env);
      // A name that has characters CP936 cannot hold, or that would not convert back to the same
      // UTF-8, gives nothing rather than a folder of another name. The message is printed once per
      // process, but every call fails.
      if (!ansi) {
        static std::once_flag told;
        std::call_once(told, [env] {
          std::fprintf(stderr,
                       "%s: KETRAVO_WINDIR=%s cannot be named in code page 936 (GBK): no key configuration and "
                       "no file of that folder can be found; give a folder whose name has no such characters\n",
                       program_invocation_short_name, env);
        });
        return std::nullopt;
      }
      dir = std::move(*ansi);
    }
  }
  // Example: with nothing set and no QUVOKeyConfig.xml under /etc/ketravo, a data folder
  // /home/u/.local/share/ketravo that holds windir gives /home/u/.local/share/ketravo/windir;
  // without that folder, /etc/ketravo is returned anyway.
  if (dir.empty()) {
    dir = kMachineWindowsDirectory;
    if (!HoldsKeyConfiguration(dir)) {
      auto data = DataDirectory();
      if (data && IsDirectory(*data + "/windir")) dir = *data + "/windir";
    }
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Checked after trailing slashes are trimmed (a lone "/" is kept): 255 bytes fit the 256-byte
  // buffer with its NUL, 256 do not.
  if (dir.size() > kMaxWindowsDirectory) return std::nullopt;
  return dir;
}

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An XDG base folder (UTF-8): the variable when it holds an absolute path, else ~/<fallback>.
std::optional<std::string> XdgBase(const char* variable, const char* fallback) {
  // A relative or empty variable is ignored, so XDG_DATA_HOME="share" gives $HOME/.local/share.
  std::string base = Env(variable);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (!base.empty() && base[0] == '/') return base;
  std::string home = Env("HOME");
  // With no HOME, the passwd entry of the real user ID supplies the home; a failed lookup, or an
  // entry whose home is empty, gives nothing.
  if (home.empty()) {
    struct passwd entry, *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
      home = found->pw_dir ? found->pw_dir : "";
    }
  }
  if (home.empty()) return std::nullopt;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + "/" + fallback;
}

// A UTF-8 folder path in ANSI, without trailing slashes; nothing when CP936 cannot hold it.
std::optional<std::string> AnsiFolder(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // IsGbkRepresentable already converts the whole path exactly; the second conversion gives the
  // same bytes.
  if (dir.empty() || !IsGbkRepresentable(dir)) return std::nullopt;
  return Utf8ToGbk(dir);
}

}  // namespace

std::optional<std::string> DataDirectory() {
  // KETRAVO_HOME is used as given, relative or not, and wins over the XDG variable.
  std::string dir = Env("KETRAVO_HOME");
  if (dir.empty()) {
    auto base = XdgBase("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    dir = *base + "/ketravo";
  }
  return AnsiFolder(dir);
}

std::optional<std::string> ConfigDirectory() {
  auto base = XdgBase("XDG_CONFIG_HOME", ".config");
  return base ? AnsiFolder(*base) : std::nullopt;
}

namespace {

// The mode of a folder of the user's own (not a link) at the ANSI path; nothing for anything else.
std::optional<mode_t> OwnFolderMode(const std::string& ansi) {
  struct stat st;
  std::optional<std::string> fs = FsPath(ansi);
  // lstat does not follow a link, so a symbolic link to a folder fails S_ISDIR; a folder owned by
  // another user ID fails too.
  if (!fs || ::lstat(fs->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
  // Keeps the set-user-ID, set-group-ID and sticky bits along with the permissions, so a sticky
  // folder never equals 0700.
  return st.st_mode & 07777;
}

}  // namespace

std::optional<std::string> UserTempDirectory() {
  std::string dir = Env("KETRAVO_HOME");
  if (!dir.empty()) {
    dir += "/tmp";
  } else {
    auto base = XdgBase("XDG_CACHE_HOME", ".cache");
    if (!base) return std::nullopt;
    dir = *base + "/ketravo";
  }
  auto ansi = AnsiFolder(dir);
  // MakeFolders may find the folder already there; owner and mode are then checked on whatever
  // exists, whoever made it.
  if (!ansi || !MakeFolders(*ansi)) return std::nullopt;
  std::optional<mode_t> mode = OwnFolderMode(*ansi);
  if (!mode) return std::nullopt;
  // Any group or other bit (0755, for example) is tightened to 0700 instead of being refused; only
  // a failed chmod gives nothing.
  if ((*mode & 077) != 0 && ::chmod(FsPath(*ansi)->c_str(), 0700) != 0) return std::nullopt;
  return ansi;
}

std::optional<std::string> RuntimeDirectory() {
  std::string dir = Env("XDG_RUNTIME_DIR");
  if (dir.empty() || dir[0] != '/') return std::nullopt;
  auto ansi = AnsiFolder(dir);
  // Exactly 0700 is required: 0711, or 0700 plus the sticky bit, gives nothing.
  if (!ansi || OwnFolderMode(*ansi) != 0700) return std::nullopt;
  return ansi;
}

std::optional<std::string> ProgramPath() {
  // readlink adds no NUL and fills at most the buffer, so a result that fills it may be cut. The
  // buffer doubles (256, 512, 1024, ...) until the length falls short of it.
  std::string path(256, '\0');
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      break;
    }
    path.resize(path.size() * 2);
  }
  if (!IsGbkRepresentable(path)) return std::nullopt;
  return Utf8ToGbk(path);
}

std::optional<std::string> OsReleaseName(std::string_view osRelease) {
  std::optional<std::string> pretty, name;
  size_t at = 0;
  // Lines are split at "\n" only. A line without "=", and any key other than the two, is passed
  // over. A later non-empty value of the same key replaces an earlier one.
  while (at < osRelease.size()) {
    size_t end = osRelease.find('\n', at);
    if (end == std::string_view::npos) end = osRelease.size();
    std::string_view line = osRelease.substr(at, end - at);
    at = end + 1;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals), raw = line.substr(equals + 1);
    if (key != "PRETTY_NAME" && key != "NAME") continue;
    // Shell-style quoting: "..." with backslash escapes, '...' literally, or a bare word.
    std::string value;
    // Example: PRETTY_NAME="Foo \"Bar\"" gives Foo "Bar". A quote with no closing mark runs to the
    // end of the line, and text after the closing mark is dropped.
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
      char quote = raw[0];
      for (size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
        if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
      }
    } else {
      // A bare value loses trailing spaces and the carriage return of CRLF files; leading blanks
      // stay.
      value = std::string(raw);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
    }
    // An empty value, as in NAME="", leaves any earlier value of that key standing.
    if (value.empty()) continue;
    (key == "PRETTY_NAME" ? pretty : name) = value;
  }
  return pretty ? pretty : name;
}

std::optional<std::string> OsReleaseName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::vector<uint8_t> bytes;
    // A file that cannot be read, or is over the 64 KiB limit, passes to the next path. The first
    // file read decides, even when it holds neither key.
    if (ReadWholeFile(path, bytes, 64 * 1024) != FileError::None) continue;
    auto name = OsReleaseName(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return name ? std::optional(Utf8ToGbk(*name)) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> WindowsPathToLocal(std::string_view ansiPath) {
  // An absolute Linux path is returned without the Windows-directory and "."/".." checks.
  if (ansiPath.starts_with('/')) return std::string(ansiPath);
  if (ansiPath.size() < 3 || !std::isalpha(static_cast<unsigned char>(ansiPath[0])) || ansiPath[1] != ':') {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  // Backslashes and slashes both separate, and empty parts vanish, so "C:\Windows\\System32" and
  // "C:/Windows/System32" split alike.
  for (std::string_view part : SplitGbk(ansiPath.substr(2), "\\/")) parts.emplace_back(part);
  // "Windows" and at least one more part are needed, so "C:\Windows" alone gives nothing.
  if (parts.size() < 2 || !GbkEqualNoCase(parts[0], "Windows")) return std::nullopt;
  for (const std::string& part : parts) {
    if (part == "." || part == "..") return std::nullopt;
  }
  auto windows = WindowsDirectory();
  if (!windows) return std::nullopt;
  // Example: on x86_64 (architecture 9), "C:\Windows\system32\x.ocx" becomes
  // <windir>/SysWOW64/x.ocx; on a 32-bit architecture it becomes <windir>/System32/x.ocx. Either
  // name is rewritten in this case, so case-sensitive lookups find the folder.
  if (GbkEqualNoCase(parts[1], "System32")) parts[1] = OsBits() == 64 ? "SysWOW64" : "System32";
  else if (GbkEqualNoCase(parts[1], "SysWOW64")) parts[1] = "SysWOW64";
  std::string local = *windows;
  // Part 0 ("Windows") is replaced by the directory itself; the remaining parts are appended
  // unchanged.
  for (size_t i = 1; i < parts.size(); ++i) local += "/" + parts[i];
  return local;
}

uint64_t AvailableMemory() {
  uint64_t available = UINT64_MAX;
  // "e" opens the file close-on-exec. A missing file, or one with no MemAvailable line, leaves
  // UINT64_MAX.
  if (FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kib;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
        // The value is in KiB: 2048 kB gives 2097152 bytes.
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
  // Any machine name starting with "arm" (armv7l, for example) maps to 5. Unknown names and a
  // failed uname give 0.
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
