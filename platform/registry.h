#pragma once
// The registry's stand-in: a per-user file ("registry.reg" in the data folder, a REGEDIT4 file in
// CP936) with the keys and values the program reads and writes. Keys are named from their root:
// "HKEY_CURRENT_USER\...", "HKEY_LOCAL_MACHINE\..." (HKCU and HKLM too), and
// "HKEY_CLASSES_ROOT\..." (HKCR), the merged view of the user's classes
// (HKEY_CURRENT_USER\Software\Classes) over the machine's (HKEY_LOCAL_MACHINE\Software\Classes):
// a class key the user has hides the machine's; writes to it go to the user's classes.
// Names of keys and values are compared without regard to ASCII case. Every change is written at
// once (temporary file and rename).
#include <optional>
#include <string>
#include <string_view>

#include "platform/reg_file.h"

namespace platform {

struct RegImportResult {
  bool ok = false;     // false: nothing was changed
  std::string error;   // why, when !ok (the registry file's fault and its line, or the store's)
  size_t applied = 0;  // operations carried out
  size_t skipped = 0;  // operations on keys outside the classes, left out
};

class Registry {
 public:
  // The registry in the file at `ansiStorePath`; the default is the user's (RegistryStorePath).
  Registry();
  explicit Registry(std::string ansiStorePath) : store_(std::move(ansiStorePath)) {}

  // A string value (REG_SZ or REG_EXPAND_SZ, unexpanded); `name` empty for the default value.
  // Nothing when the key, the value or the store is missing, or the value holds no text.
  std::optional<std::string> QueryString(std::string_view key, std::string_view name) const;
  bool SetString(std::string_view key, std::string_view name, std::string_view data) const;
  // True when the value is gone afterwards (also when it was never there).
  bool DeleteValue(std::string_view key, std::string_view name) const;

  // Imports a registry file (".reg") at once, all or nothing: a file with any fault changes
  // nothing. Only keys under the classes are taken (HKEY_CLASSES_ROOT and the two Software\Classes
  // keys); others, autostart keys among them, are counted as skipped.
  RegImportResult Import(std::string_view ansiRegFilePath) const;

  const std::string& storePath() const { return store_; }

 private:
  std::string store_;
};

// The user's registry file: <data folder>/registry.reg. Empty when there is no data folder.
std::string RegistryStorePath();

}  // namespace platform
