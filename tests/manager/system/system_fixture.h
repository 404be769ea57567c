#pragma once
// A machine of the test's own for the system check, the settings and the update check: the data
// folder, the autostart folder, the Windows folder (a 64-bit machine), the program's folder with a
// configuration of two drivers and two controls and its repair file, and a helper over them. The
// program's folder has a blank in its name.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "manager/system/sys_helper.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"
#include "tests/support/support.h"

namespace systemtest {

inline constexpr char kCtlClsid[] = "11111111-2222-3333-4444-555555555555";
inline constexpr char kSealClsid[] = "66666666-7777-8888-9999-000000000000";

class SystemFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KETRAVO_HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    platform::SetWindowsDirectoryOverride((dir_ / "windows").string());
    platform::SetProcessorArchitectureOverride(9);
    std::filesystem::create_directories(System());
    std::filesystem::create_directories(Program());
    helper_ = std::make_unique<ketravo::CSysHelper>(Program().string(), (Program() / "ketravo").string(),
                                                    platform::Registry(RegistryPath()), UserConfig().string());
  }
  void TearDown() override {
    platform::SetWindowsDirectoryOverride(std::nullopt);
    platform::SetProcessorArchitectureOverride(std::nullopt);
  }

  std::filesystem::path System() const { return dir_ / "windows" / "SysWOW64"; }
  std::filesystem::path Program() const { return dir_ / "program dir"; }
  std::filesystem::path UserConfig() const { return dir_ / "home" / "QUVOconfig.ini"; }
  std::string RegistryPath() const { return (dir_ / "home" / "registry.reg").string(); }
  const ketravo::CSysHelper& Helper() const { return *helper_; }

  // The configuration beside the program: a key driver of two files, a driver without files, two
  // controls; and a repair file that registers both controls.
  void Configure(int total = 7) {
    testsupport::WriteFile(
        Program() / "QUVOconfig.ini",
        platform::Gbk("[DETECTIONNUM]\nTOTNUM=" + std::to_string(total) +
                      "\nDRINUM=2\nOCXNUM=2\n"
                      "[DRI0]\nDRINAME=USB Key\nDRINUM=2\nDRI0=QUVOKeyConfig.xml\nDRI1=drivers\\key.sys\n"
                      "[DRI1]\nDRINAME=读卡器\nDRINUM=0\n"
                      "[OCX0]\nOCXNAME=QUVOCtl.ocx\nOCXTYPE=签名控件\nOCXCLSID=" +
                      std::string(kCtlClsid) +
                      "\n"
                      "[OCX1]\nOCXNAME=Seal.ocx\nOCXTYPE=印章控件\nOCXCLSID=" +
                      std::string(kSealClsid) + "\n"));
    testsupport::WriteFile(Program() / "repair.reg", RegFor({kCtlClsid, kSealClsid}));
  }

  // The files the configuration names, in the system folder.
  void InstallFiles() const {
    std::filesystem::create_directories(System() / "drivers");
    for (const char* name : {"QUVOKeyConfig.xml", "drivers/key.sys", "QUVOCtl.ocx", "Seal.ocx"}) {
      testsupport::WriteFile(System() / name, "x");
    }
  }

  // A registry file that registers the controls named.
  static std::string RegFor(const std::vector<std::string>& clsids) {
    std::map<std::string, std::string> files = {{kCtlClsid, "QUVOCtl.ocx"}, {kSealClsid, "Seal.ocx"}};
    std::string reg = "REGEDIT4\n";
    for (const std::string& clsid : clsids) {
      reg += "[HKEY_CLASSES_ROOT\\CLSID\\{" + clsid + "}\\InprocServer32]\n@=\"C:\\\\Windows\\\\System32\\\\" +
             files[clsid] + "\"\n";
    }
    return reg;
  }

  void Register(const std::vector<std::string>& clsids) const {
    testsupport::WriteFile(dir_ / "now.reg", RegFor(clsids));
    ASSERT_TRUE(platform::Registry(RegistryPath()).Import((dir_ / "now.reg").string()).ok);
  }

  testsupport::TempDir dir_;
  std::unique_ptr<ketravo::CSysHelper> helper_;
};

}  // namespace systemtest
