/*
 * Finds the files beside the running program and the user's settings file, and answers small
 * system questions for the check, update and settings code. One instance from GetInstance is
 * shared, and its paths are fixed when it is constructed. Configuration is read as a layered
 * profile with the user's copy first, and autostart is kept in two places at once: a registry Run
 * value and a desktop autostart entry.
 */
#include "manager/system/sys_helper.h"

#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"

namespace ketravo {
namespace {

constexpr char kRunKey[] = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kRunValue[] = "Ketravo";
constexpr char kHiddenWord[] = "hidden";

}  // namespace

CSysHelper& CSysHelper::GetInstance() {
  // The local static is initialised once even when several threads call; the object is never
  // deleted, so references to it stay valid to the program's end.
  static CSysHelper* helper = [] {
    std::string program = platform::ProgramPath().value_or("./ketravo");
    // Cuts at the last '/': "/opt/app/prog" gives "/opt/app", and a program at the root gives an
    // empty string, which becomes "/" below.
    std::string dir = program.substr(0, program.find_last_of('/'));
    auto data = platform::DataDirectory();
    return new CSysHelper(dir.empty() ? "/" : dir, program, platform::Registry(),
                          data ? *data + "/QUVOconfig.ini" : std::string());
  }();
  return *helper;
}

CSysHelper::CSysHelper(std::string programDir, std::string programPath, platform::Registry registry,
                       std::string userConfigPath)
    : programPath_(std::move(programPath)),
      configPath_(programDir + "/QUVOconfig.ini"),
      repairPath_(programDir + "/repair.reg"),
      updaterPath_(programDir + "/KetravoUpdater"),
      userConfigPath_(std::move(userConfigPath)),
      registry_(std::move(registry)) {}

platform::LayeredProfile CSysHelper::Config() const {
  std::vector<std::string> paths;
  // Without a data folder the user path is empty and only the installed file is layered.
  if (!userConfigPath_.empty()) paths.push_back(userConfigPath_);
  paths.push_back(configPath_);
  return platform::LayeredProfile(std::move(paths));
}

std::string CSysHelper::GetTempConfigPath() {
  auto dir = platform::UserTempDirectory();
  return dir ? *dir + "/QUVOconfigTemp.ini" : std::string();
}

bool CSysHelper::FileExists(const std::string& path) { return platform::FindFirstEntry(path); }

bool CSysHelper::IsClsidRegistered(const std::string& clsid) const {
  auto server = registry_.QueryString("HKEY_CLASSES_ROOT\\CLSID\\{" + clsid + "}\\InprocServer32", "");
  if (!server || server->empty()) return false;
  auto local = platform::WindowsPathToLocal(*server);
  return local && platform::IsRegularFile(*local);
}

bool CSysHelper::RepairControl(const std::string& clsid, int index) const {
  // Only the call for index 0 imports the file, so a repair of several controls imports it once.
  if (index == 0) (void)registry_.Import(repairPath_);  // the re-test below is the outcome
  return IsClsidRegistered(clsid);
}

std::string CSysHelper::GetOSVersionText() {
  return platform::Gbk("操作系统版本：") + platform::OsReleaseName().value_or(platform::Gbk("未知"));
}

int CSysHelper::GetOSBits() { return platform::OsBits(); }

std::string CSysHelper::GetOSBitsText() {
  return platform::Gbk(GetOSBits() == 64 ? "操作系统位数：64位" : "操作系统位数：32位");
}

std::string CSysHelper::GetIEVersionText() { return platform::Gbk("IE浏览器版本：未知"); }

// Failures of the two below are not reported: IsAutoRun tells the truth at the next opening.
void CSysHelper::SetAutoRun() const {
  (void)registry_.SetString(kRunKey, kRunValue, programPath_ + " " + kHiddenWord);
  (void)platform::WriteAutostartEntry(kRunValue, {programPath_, kHiddenWord});
}

// Only the autostart entry is consulted; the Run value written with it is never read back.
bool CSysHelper::IsAutoRun() const { return platform::AutostartEntryExists(kRunValue); }

void CSysHelper::DeleteAutoRun() const {
  (void)registry_.DeleteValue(kRunKey, kRunValue);
  (void)platform::RemoveAutostartEntry(kRunValue);
}

}  // namespace ketravo
