#pragma once
// CSysHelper: Ketravo's helper for the files beside the program ("QUVOconfig.ini", "repair.reg",
// the updater "KetravoUpdater"), the user's settings, and the small system probes of the system
// check, the update check and the settings. Texts and paths are CP936.
#include <string>

#include "platform/profile.h"
#include "platform/registry.h"

namespace ketravo {

class CSysHelper {
 public:
  // The program's own helper, over the folder of the running program and the user's data folder;
  // made on first use and never destroyed.
  static CSysHelper& GetInstance();

  // A helper over the files in `programDir` and the registry in `registry` (tests).
  CSysHelper(std::string programDir, std::string programPath, platform::Registry registry, std::string userConfigPath);

  // "QUVOconfig.ini" beside the program, as it was installed.
  std::string GetConfigPath() const { return configPath_; }
  // The user's copy, where the settings are written; read before the one beside the program.
  std::string GetUserConfigPath() const { return userConfigPath_; }
  std::string GetUpdaterPath() const { return updaterPath_; }
  std::string GetRepairPath() const { return repairPath_; }
  // The configuration as the program reads it: the user's copy over the installed one.
  platform::LayeredProfile Config() const;

  // "QUVOconfigTemp.ini" in the user's own temporary folder; empty when that folder cannot be had.
  static std::string GetTempConfigPath();

  // True when a find-first search finds an entry ("*" and "?" are wildcards, names match in any
  // case); a path that ends in a separator finds nothing.
  static bool FileExists(const std::string& path);

  // True when HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 names, in its default value, a
  // regular file that exists: a Windows path under the Windows folder, or an absolute path. The
  // value is used as it stands (an environment variable in it is not expanded).
  bool IsClsidRegistered(const std::string& clsid) const;

  // For the first control of a repair (index 0) imports "repair.reg" beside the program, at once;
  // then tells whether the control is registered now.
  bool RepairControl(const std::string& clsid, int index) const;

  // "操作系统版本：" with the distribution's name (os-release), or "未知".
  static std::string GetOSVersionText();
  // 64 or 32, from the machine's architecture; and "操作系统位数：64位" or "…32位".
  static int GetOSBits();
  static std::string GetOSBitsText();
  // "IE浏览器版本：未知": this system has no Internet Explorer.
  static std::string GetIEVersionText();

  // Autostart at login: the Run value "Ketravo" (the program's path and " hidden") and the XDG
  // autostart entry that starts the program with the word "hidden". The entry decides IsAutoRun.
  void SetAutoRun() const;
  bool IsAutoRun() const;
  void DeleteAutoRun() const;

 private:
  std::string programPath_;
  std::string configPath_;
  std::string repairPath_;
  std::string updaterPath_;
  std::string userConfigPath_;
  platform::Registry registry_;
};

}  // namespace ketravo
