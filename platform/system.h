#pragma once
// System facts that Windows gives through its own calls: the Windows directory, the processor
// architecture, the user's folders, the running program and the operating system's name. The
// Windows directory and the architecture can be overridden by tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The folder standing for the Windows directory, in ANSI: $KETRAVO_WINDIR (UTF-8) when set; else
// /etc/ketravo when it holds a key configuration (System32/ or SysWOW64/QUVOKeyConfig.xml); else
// the user's own "windir" in the data folder (DataDirectory) when it exists; else /etc/ketravo.
// Nothing when the value is unusable: longer than a Windows path buffer allows, or a
// $KETRAVO_WINDIR that CP936 cannot hold (standard error says so, once).
std::optional<std::string> WindowsDirectory();

// Processor architecture as Windows numbers it: 9 x64, 6 Itanium, 12 ARM64, 5 ARM, 0 x86.
int ProcessorArchitecture();

// 64 when the architecture is 9 or 6, else 32.
int OsBits();

// The folder of the user's data (certificate stores, settings), in ANSI: $KETRAVO_HOME when set, else
// $XDG_DATA_HOME/ketravo, else ~/.local/share/ketravo. Nothing when no home is known or the path
// has characters that CP936 cannot hold.
std::optional<std::string> DataDirectory();

// The user's configuration folder in ANSI: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::string> ConfigDirectory();

// The user's own folder for temporary files, in ANSI and without a trailing "/": $KETRAVO_HOME/tmp
// when KETRAVO_HOME is set, else $XDG_CACHE_HOME/ketravo, else ~/.cache/ketravo. Made with mode
// 0700 when missing; nothing when it cannot be made, is no folder of the user's own (a link
// included), or others may write to it.
std::optional<std::string> UserTempDirectory();

// The user's runtime folder ($XDG_RUNTIME_DIR, an absolute path), in ANSI and without a trailing
// "/": only when it is a folder of the user's own (not a link) with mode 0700, so that no other
// account can put files in it; nothing otherwise.
std::optional<std::string> RuntimeDirectory();

// The running program's full path in ANSI (from /proc/self/exe); nothing when it cannot be had.
std::optional<std::string> ProgramPath();

// The operating system's name for people, from os-release text: PRETTY_NAME, else NAME, else
// nothing.
std::optional<std::string> OsReleaseName(std::string_view osRelease);
// That of this machine (/etc/os-release, else /usr/lib/os-release), in ANSI.
std::optional<std::string> OsReleaseName();

// A Windows path of a file under the Windows directory ("C:\Windows\System32\x.ocx") as the path
// of the file in the folder that stands for it; "System32" is the system folder of this machine's
// bitness (SysWOW64 on a 64-bit machine), as a 32-bit program sees it. A path of another drive or
// folder, or one with "." or ".." parts, gives nothing. An absolute Linux path is taken as it is.
std::optional<std::string> WindowsPathToLocal(std::string_view ansiPath);

// Memory that the system can still give, in bytes (MemAvailable); the largest value when it
// cannot be told.
uint64_t AvailableMemory();

// Test hooks: replace the probes (std::nullopt restores the real ones).
void SetWindowsDirectoryOverride(std::optional<std::string> dir);
void SetProcessorArchitectureOverride(std::optional<int> architecture);

}  // namespace platform
