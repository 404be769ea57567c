/*
 * Exercises CSysHelper against the fixture's own machine: a folder for the program, a data folder,
 * a Windows folder and a registry file. It covers the paths the helper derives, and whether a
 * class id counts as registered, which needs both a registry value and a server file in the system
 * folder. It also covers repair by importing repair.reg, the system texts in GBK, and autostart
 * through both the desktop entry and the Run value. The last test reads the configuration and
 * repair file the build installs and checks that they agree. Tests use the fixture's helper,
 * except one check of the singleton's own paths.
 */
#include "manager/system/sys_helper.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/system.h"
#include "platform/text.h"
#include "tests/manager/system/system_fixture.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using ketravo::CSysHelper;
using platform::Gbk;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The class id that these tests register and query; the registry file starts without it.
constexpr char kClsid[] = "5B0C7E42-8D1A-4F63-9C2E-7A4D1B3F6E90";

class SysHelper : public systemtest::SystemFixture {
 protected:
  // Registers the class with `server` as its InprocServer32 default value.
  void Register(const std::string& server) const {
    // REGEDIT4 string values escape backslashes, so each one is doubled. For example,
    // C:\Windows\x.ocx is written as C:\\Windows\\x.ocx.
    std::string escaped;
    for (char c : server) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    WriteFile(dir_ / "register.reg", "REGEDIT4\n[HKEY_CLASSES_ROOT\\CLSID\\{" + std::string(kClsid) +
                                         "}\\InprocServer32]\n@=\"" + escaped + "\"\n");
    // Each import writes the same default value again, so the cases in ControlRegistration see
    // only the latest server.
    ASSERT_TRUE(platform::Registry(RegistryPath()).Import((dir_ / "register.reg").string()).ok);
  }
};

}  // namespace

TEST_F(SysHelper, PathsBesideTheProgram) {
  const CSysHelper& helper = Helper();
  EXPECT_EQ(helper.GetConfigPath(), (Program() / "QUVOconfig.ini").string());
  EXPECT_EQ(helper.GetRepairPath(), (Program() / "repair.reg").string());
  EXPECT_EQ(helper.GetUpdaterPath(), (Program() / "KetravoUpdater").string());
  // GetTempConfigPath is static, yet it follows KETRAVO_HOME, which SetUp points at dir_/home.
  EXPECT_EQ(CSysHelper::GetTempConfigPath(), (dir_ / "home" / "tmp" / "QUVOconfigTemp.ini").string());
  // The program's own helper: beside this test program, settings in the data folder.
  CSysHelper& own = CSysHelper::GetInstance();
  EXPECT_EQ(&own, &CSysHelper::GetInstance());
  // The singleton's configuration path is the test program's folder, cut at the last slash, with
  // the file name appended.
  EXPECT_EQ(own.GetConfigPath(),
            platform::ProgramPath()->substr(0, platform::ProgramPath()->rfind('/')) + "/QUVOconfig.ini");
  // Only the file name of the user's copy is checked, since its folder depends on the environment.
  EXPECT_TRUE(own.GetUserConfigPath().ends_with("/QUVOconfig.ini"));
}

// A server value counts as registered only when it leads to an existing regular file. System32 and
// SysWOW64 both lead to the fixture's SysWOW64, because the machine is 64-bit. A plain path of
// this system is taken as it is. Environment variables stay unexpanded, and other drives or an
// empty value fail.
TEST_F(SysHelper, ControlRegistration) {
  const CSysHelper& helper = Helper();
  const fs::path sys = System();
  WriteFile(sys / "QUVOCtl.ocx", "x");
  // A folder named like a control, which must not count as one.
  fs::create_directories(sys / "folder.ocx");
  // A file whose path is longer than Windows' 260 bytes.
  fs::path deep = sys;
  // The eight 40-byte names, with a separator each, add 328 bytes to the prefix, which puts the
  // path well past 260.
  for (int i = 0; i < 8; ++i) deep /= std::string(40, static_cast<char>('a' + i));
  fs::create_directories(deep);
  WriteFile(deep / "deep.ocx", "x");
  std::string deepWindows = "C:\\Windows\\SysWOW64";
  for (int i = 0; i < 8; ++i) deepWindows += "\\" + std::string(40, static_cast<char>('a' + i));
  deepWindows += "\\deep.ocx";

  // No import has happened yet, so the key is absent.
  EXPECT_FALSE(helper.IsClsidRegistered(kClsid));  // no key
  struct Case {
    std::string server;
    bool registered;
  } cases[] = {
      {"C:\\Windows\\System32\\QUVOCtl.ocx", true},  // System32 as a 32-bit program sees it
      {"C:\\Windows\\SysWOW64\\QUVOCtl.ocx", true},
      {(sys / "QUVOCtl.ocx").string(), true},  // an absolute path of this system
      {deepWindows, true},
      {"C:\\Windows\\System32\\Missing.ocx", false},
      {"C:\\Windows\\System32\\folder.ocx", false},    // a folder is no control
      {"%SystemRoot%\\System32\\QUVOCtl.ocx", false},  // not expanded
      {"D:\\Other\\QUVOCtl.ocx", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Register(c.server);
    EXPECT_EQ(helper.IsClsidRegistered(kClsid), c.registered) << c.server;
  }
}

// RepairControl imports repair.reg only for index 0 and then returns whether the class is
// registered; other indexes only test again. Index 1 therefore fails before any import. After
// index 0 imports, index 1 finds the registration. A class that repair.reg does not name stays
// unregistered.
TEST_F(SysHelper, RepairImportsOnceAndReTests) {
  const CSysHelper& helper = Helper();
  WriteFile(System() / "QUVOCtl.ocx", "x");
  WriteFile(helper.GetRepairPath(), "REGEDIT4\n[HKEY_CLASSES_ROOT\\CLSID\\{" + std::string(kClsid) +
                                        "}\\InprocServer32]\n@=\"C:\\\\Windows\\\\System32\\\\QUVOCtl.ocx\"\n");
  EXPECT_FALSE(helper.RepairControl(kClsid, 1));  // only the first control imports
  EXPECT_FALSE(helper.IsClsidRegistered(kClsid));
  EXPECT_TRUE(helper.RepairControl(kClsid, 0));
  EXPECT_TRUE(helper.RepairControl(kClsid, 1));
  EXPECT_FALSE(helper.RepairControl("00000000-0000-0000-0000-000000000000", 0));
  // A repair file that is missing or damaged repairs nothing.
  fs::remove(RegistryPath());
  // The file stops partway through the key name; RepairControl must then report false.
  WriteFile(helper.GetRepairPath(), "REGEDIT4\n[HKEY_CLASSES_ROOT\\CLSID\\{" + std::string(kClsid) + "}\\Inproc");
  EXPECT_FALSE(helper.RepairControl(kClsid, 0));
}

TEST_F(SysHelper, SystemTexts) {
  // The helper reads the architecture that SetProcessorArchitectureOverride sets: 9 and 6 give the
  // 64-bit text, and 0 gives the 32-bit text.
  for (auto [architecture, text] :
       {std::pair{9, "操作系统位数：64位"}, {6, "操作系统位数：64位"}, {0, "操作系统位数：32位"}}) {
    platform::SetProcessorArchitectureOverride(architecture);
    EXPECT_EQ(CSysHelper::GetOSBitsText(), Gbk(text)) << architecture;
  }
  // The IE version is reported as unknown here.
  EXPECT_EQ(CSysHelper::GetIEVersionText(), Gbk("IE浏览器版本：未知"));
  // The distribution's name as Python reads it from os-release.
  auto python = testsupport::RunCommand(
      "/usr/bin/python3 -c \"import platform; print(platform.freedesktop_os_release()['PRETTY_NAME'], end='')\"");
  // A missing python3 or os-release fails at this point rather than at the comparison.
  ASSERT_EQ(python.exitCode, 0);
  EXPECT_EQ(CSysHelper::GetOSVersionText(), Gbk("操作系统版本：" + python.output));
}

// SetAutoRun writes a desktop entry with the quoted program path plus "hidden", and a Run value
// with the unquoted path. DeleteAutoRun removes both and may be called again. IsAutoRun follows
// these changes.
TEST_F(SysHelper, AutostartAtLogin) {
  const CSysHelper& helper = Helper();
  const fs::path entry = dir_ / "config" / "autostart" / "Ketravo.desktop";
  const std::string run = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  platform::Registry registry(RegistryPath());
  EXPECT_FALSE(helper.IsAutoRun());
  helper.SetAutoRun();
  EXPECT_TRUE(helper.IsAutoRun());
  EXPECT_NE(ReadFile(entry).find("\nExec=\"" + (Program() / "ketravo").string() + "\" hidden\n"), std::string::npos)
      << ReadFile(entry);
  EXPECT_EQ(registry.QueryString(run, "Ketravo"), (Program() / "ketravo").string() + " hidden");
  helper.DeleteAutoRun();
  EXPECT_FALSE(helper.IsAutoRun());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(registry.QueryString(run, "Ketravo"), std::nullopt);
  helper.DeleteAutoRun();  // nothing left to delete
  EXPECT_FALSE(helper.IsAutoRun());
}

TEST_F(SysHelper, InstalledFilesAgree) {
  // The configuration and the repair file installed beside the program, as the build made them.
  const fs::path installed = fs::path(KETRAVO_BINARY_DIR) / "manager";
  platform::LayeredProfile config({(installed / "QUVOconfig.ini").string()});
  // The 3 covers the OS version, bits and IE rows. For the fixture's configuration, drivers of 2
  // and 0 files plus 2 controls give 3+2+0+2 = 7.
  int total = 3;
  int drivers = config.GetInt("DETECTIONNUM", "DRINUM");
  int controls = config.GetInt("DETECTIONNUM", "OCXNUM");
  ASSERT_GT(drivers, 0);
  ASSERT_GT(controls, 0);
  for (int i = 0; i < drivers; ++i) total += config.GetInt("DRI" + std::to_string(i), "DRINUM");
  EXPECT_EQ(config.GetInt("DETECTIONNUM", "TOTNUM"), total + controls);
  // The default of -1 tells a missing key apart from the shipped 0.
  EXPECT_EQ(config.GetInt("UPDATE", "STATE", -1), 0);
  EXPECT_EQ(config.GetString("DRI0", "DRI0"), "QUVOKeyConfig.xml");

  // Its controls, installed in the system folder, are registered once "repair.reg" is imported.
  fs::copy_file(installed / "repair.reg", Program() / "repair.reg");
  const CSysHelper& helper = Helper();
  for (int k = 0; k < controls; ++k) {
    std::string section = "OCX" + std::to_string(k);
    // Each control's file is created first, because registration also requires the server file to
    // exist.
    WriteFile(System() / config.GetString(section, "OCXNAME"), "x");
    std::string clsid = config.GetString(section, "OCXCLSID");
    EXPECT_FALSE(helper.IsClsidRegistered(clsid)) << clsid;
    // Only k = 0 imports. Later controls pass because that single import registered them all.
    EXPECT_TRUE(helper.RepairControl(clsid, k)) << clsid;
  }
  // OCXTYPE is compared as GBK bytes, the encoding the file is installed in.
  EXPECT_EQ(config.GetString("OCX0", "OCXTYPE"), Gbk("USB Key设备库"));  // installed in GBK
}
