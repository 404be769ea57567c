/*
 * Builds the system check and its repair as lists of CheckStep whose actions capture this
 * SystemCheck, so it must outlive the steps it hands out. Names, paths and counts come from the
 * configuration when a pass is built, while files and registrations are probed only when each step
 * runs. Actions share the running-pass fields, which the first step of each pass resets; the last
 * step sets the button face and whether the next NextPass is a repair.
 */
#include "manager/system/system_check.h"

#include <algorithm>

#include "platform/system.h"
#include "platform/text.h"

namespace ketravo {
namespace {

using platform::Gbk;
using platform::GbkFormat;

constexpr int kIconTick = 0;
constexpr int kIconCross = 1;

// Limits a count from the configuration to 0 through kMaxItems: -3 gives 0 and 5000 gives 1000.
int ClampCount(int count) { return std::clamp(count, 0, SystemCheck::kMaxItems); }

// A name from the configuration relative to the system folder, with Windows separators made "/".
std::string InSystemFolder(const std::string& systemFolder, const std::string& name) {
  std::string path = systemFolder;
  for (size_t i = 0; i < name.size(); ++i) {
    // A double-byte GBK character is copied whole, so a trail byte equal to a backslash is not
    // turned into '/'; "/w/System32/" with drivers\a.sys gives "/w/System32/drivers/a.sys".
    if (platform::IsGbkLeadByte(name[i]) && i + 1 < name.size()) {
      path += name.substr(i++, 2);
    } else {
      path += name[i] == '\\' ? '/' : name[i];
    }
  }
  return path;
}

}  // namespace

SystemCheck::SystemCheck(const CSysHelper& helper) : helper_(helper) {
  platform::LayeredProfile config = helper_.Config();
  // The total only sets the progress range and is not compared with the rows actually added; only
  // negative values are corrected.
  total_ = std::max(config.GetInt("DETECTIONNUM", "TOTNUM"), 0);
  drivers_ = ClampCount(config.GetInt("DETECTIONNUM", "DRINUM"));
  controls_ = ClampCount(config.GetInt("DETECTIONNUM", "OCXNUM"));
}

std::vector<CheckStep> SystemCheck::NextPass() { return repairMode_ ? RepairPass() : CheckPass(); }

std::vector<CheckStep> SystemCheck::CheckPass() {
  std::vector<CheckStep> steps;
  platform::LayeredProfile config = helper_.Config().Snapshot();
  // The system folder by the machine's bitness; without a Windows folder every file is missing.
  auto windows = platform::WindowsDirectory();
  std::string systemFolder;
  if (windows) systemFolder = *windows + (CSysHelper::GetOSBits() == 32 ? "/System32/" : "/SysWOW64/");
  // With no Windows folder the probe answers false without looking, since systemFolder is then
  // empty and the names would be relative.
  auto exists = [this, windows](const std::string& path) { return windows && helper_.FileExists(path); };

  // The first step of every check pass clears the rows, the kept repair items, the progress and
  // both flags, so a repeated check starts from nothing.
  steps.push_back({"", 0, [this](CheckView& view) {
                     view.SetProgressRange(total_);
                     repairItems_.clear();
                     view.ClearRows();
                     position_ = 0;
                     view.SetProgress(0);
                     filesMissing_ = controlsUnregistered_ = false;
                   }});
  auto system = [this](std::string text) {
    return [this, text](CheckView& view) {
      view.AddRow(text, kIconTick);
      view.SetProgress(++position_);
    };
  };
  steps.push_back({Gbk("正在检测操作系统版本..."), 200, system(CSysHelper::GetOSVersionText())});
  steps.push_back({Gbk("正在检测操作系统位数..."), 200, system(CSysHelper::GetOSBitsText())});
  steps.push_back({Gbk("正在检测IE版本..."), 200, system(CSysHelper::GetIEVersionText())});

  for (int i = 0; i < drivers_; ++i) {
    std::string section = "DRI" + std::to_string(i);
    std::string name = config.GetString(section, "DRINAME");
    int files = ClampCount(config.GetInt(section, "DRINUM"));
    std::vector<std::string> paths;
    for (int j = 0; j < files; ++j) {
      paths.push_back(InSystemFolder(systemFolder, config.GetString(section, "DRI" + std::to_string(j))));
    }
    steps.push_back({GbkFormat("正在检测%s驱动状态...", name), 400, [this, name, paths, exists](CheckView& view) {
                       bool missing = false;
                       for (const std::string& path : paths) missing = !exists(path) || missing;  // every file probed
                       filesMissing_ = filesMissing_ || missing;
                       view.AddRow(GbkFormat("%s驱动状态：", name) + Gbk(missing ? "驱动文件缺失" : "正常"),
                                   missing ? kIconCross : kIconTick);
                       // A driver advances the progress by its number of files, not by one: three
                       // system rows and a driver with two files leave position_ at 5.
                       position_ += static_cast<int>(paths.size());
                       view.SetProgress(position_);
                     }});
  }

  for (int k = 0; k < controls_; ++k) {
    std::string section = "OCX" + std::to_string(k);
    std::string type = config.GetString(section, "OCXTYPE");
    CheckItem item;
    item.strRepairText = GbkFormat("正在修复%s...", type);
    item.strStateLabel = GbkFormat("%s状态：", type);
    item.strFilePath = InSystemFolder(systemFolder, config.GetString(section, "OCXNAME"));
    item.strClsid = config.GetString(section, "OCXCLSID");
    // Mutable because the row index is stored in the lambda's own copy of item, and that copy is
    // what goes into repairItems_.
    steps.push_back({GbkFormat("正在检测%s状态...", type), 300, [this, item, exists](CheckView& view) mutable {
                       std::string state;
                       // A missing file is reported before registration is looked at, so a control
                       // is either missing or unregistered, never both.
                       if (!exists(item.strFilePath)) {
                         state = "控件文件缺失";
                         filesMissing_ = true;
                       } else if (!helper_.IsClsidRegistered(item.strClsid)) {
                         state = "控件未注册";
                         controlsUnregistered_ = true;
                       }
                       item.nListIndex = view.AddRow(item.strStateLabel + Gbk(state.empty() ? "正常" : state),
                                                     state.empty() ? kIconTick : kIconCross);
                       view.SetProgress(++position_);
                       // Only controls whose file exists but whose class is unregistered are kept,
                       // with their row index for the repair.
                       if (state == "控件未注册") repairItems_.push_back(item);
                     }});
  }

  steps.push_back({"", 0, [this](CheckView& view) {
                     // Missing files take precedence: repair mode is entered only when every
                     // problem found is an unregistered control.
                     if (filesMissing_) {
                       view.ShowText(Gbk("系统检测完成，存在文件缺失情况，请重新安装证书管理工具！"));
                       face_ = CheckFace::Again;
                     } else if (controlsUnregistered_) {
                       view.ShowText(Gbk("系统检测完成，存在控件未注册情况，请进行一键修复！"));
                       face_ = CheckFace::Repair;
                       repairMode_ = true;
                     } else {
                       view.ShowText(Gbk("系统检测完成，未发现异常，如仍有问题请联系系统服务商解决！"));
                       face_ = CheckFace::Again;
                     }
                   }});
  return steps;
}

std::vector<CheckStep> SystemCheck::RepairPass() {
  std::vector<CheckStep> steps;
  steps.push_back({"", 0, [this](CheckView& view) {
                     view.SetProgressRange(static_cast<int>(repairItems_.size()));
                     view.SetProgress(0);
                     repairFailed_ = false;
                   }});
  // Steps are built from repairItems_ as it is now, but each action looks its item up by index
  // when it runs, so the list must not change in between.
  for (size_t j = 0; j < repairItems_.size(); ++j) {
    const CheckItem& item = repairItems_[j];
    steps.push_back({item.strRepairText, 500, [this, j](CheckView& view) {
                       const CheckItem& repaired = repairItems_[j];
                       bool ok = helper_.RepairControl(repaired.strClsid, static_cast<int>(j));
                       repairFailed_ = repairFailed_ || !ok;
                       // The check's row is overwritten in place through nListIndex instead of
                       // adding a new row.
                       view.ReplaceRow(repaired.nListIndex, repaired.strStateLabel + Gbk(ok ? "正常" : "异常"),
                                       ok ? kIconTick : kIconCross);
                       view.SetProgress(static_cast<int>(j) + 1);
                     }});
  }
  steps.push_back({"", 0, [this](CheckView& view) {
                     view.ShowText(Gbk(repairFailed_ ? "系统修复失败，请联系系统服务商进行问题解决！"
                                                     : "系统修复成功，如仍有问题请联系系统服务商解决！"));
                     face_ = CheckFace::Again;
                     repairMode_ = false;
                   }});
  return steps;
}

}  // namespace ketravo
