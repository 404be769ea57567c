#pragma once
// System facts that Windows gives through its own calls: the Windows directory and the processor
// architecture. Both can be overridden by tests.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The folder standing for the Windows directory, in ANSI: $KETRAVO_WINDIR when set, else
// /etc/ketravo. Nothing when the value is unusable (longer than a Windows path buffer allows).
std::optional<std::string> WindowsDirectory();

// Processor architecture as Windows numbers it: 9 x64, 6 Itanium, 12 ARM64, 5 ARM, 0 x86.
int ProcessorArchitecture();

// 64 when the architecture is 9 or 6, else 32.
int OsBits();

// The folder of the user's data (certificate stores, settings), in ANSI: $KETRAVO_HOME when set, else
// $XDG_DATA_HOME/ketravo, else ~/.local/share/ketravo. Nothing when no home is known or the path
// has characters that CP936 cannot hold.
std::optional<std::string> DataDirectory();

// Memory that the system can still give, in bytes (MemAvailable); the largest value when it
// cannot be told.
uint64_t AvailableMemory();

// Test hooks: replace the probes (std::nullopt restores the real ones).
void SetWindowsDirectoryOverride(std::optional<std::string> dir);
void SetProcessorArchitectureOverride(std::optional<int> architecture);

}  // namespace platform
