#pragma once
// The system check and its one-click repair, as a list of paced steps. The check looks at the
// system (version, bitness, browser), at every driver of "QUVOconfig.ini" (all of its files in the
// system folder) and at every control (its file there and its class registered); the repair
// imports "repair.reg" and tests each unregistered control again. The page that shows it runs the
// steps one after another, each after its wait.
#include <functional>
#include <string>
#include <vector>

#include "manager/system/sys_helper.h"

namespace ketravo {

// What the check shows; the page implements it.
class CheckView {
 public:
  virtual ~CheckView() = default;
  virtual void ShowText(const std::string& text) = 0;  // the message line
  virtual void ClearRows() = 0;
  // Adds a row at the end; its index. Icon 0 is a tick, 1 a cross.
  virtual int AddRow(const std::string& text, int icon) = 0;
  // Replaces the row at `index` in place.
  virtual void ReplaceRow(int index, const std::string& text, int icon) = 0;
  virtual void SetProgressRange(int maximum) = 0;  // the minimum is 0
  virtual void SetProgress(int position) = 0;
};

// One step of a pass: `text` goes to the message line (unless empty), then after `waitMs` the
// action runs.
struct CheckStep {
  std::string text;
  int waitMs = 0;
  std::function<void(CheckView&)> action;
};

// The faces of the page's button: start, check again, repair.
enum class CheckFace { Start, Again, Repair };

// A control that is there but not registered, kept for the repair.
struct CheckItem {
  std::string strRepairText;  // "正在修复%s..."
  std::string strStateLabel;  // "%s状态："
  std::string strFilePath;
  std::string strClsid;
  int nListIndex = -1;
};

class SystemCheck {
 public:
  // Counts larger than this are taken as this many.
  static constexpr int kMaxItems = 1000;

  // Reads the counts of "DETECTIONNUM" once; negative ones count as 0.
  explicit SystemCheck(const CSysHelper& helper);

  // The steps of the next pass: the check, or the repair after a check that found only
  // unregistered controls. Run in order, the last one sets the face and the mode for the next.
  std::vector<CheckStep> NextPass();

  bool RepairMode() const { return repairMode_; }
  CheckFace Face() const { return face_; }
  const std::vector<CheckItem>& RepairItems() const { return repairItems_; }
  int Total() const { return total_; }

 private:
  std::vector<CheckStep> CheckPass();
  std::vector<CheckStep> RepairPass();

  const CSysHelper& helper_;
  int total_ = 0;
  int drivers_ = 0;
  int controls_ = 0;
  bool repairMode_ = false;
  CheckFace face_ = CheckFace::Start;
  std::vector<CheckItem> repairItems_;
  // State of the running pass.
  int position_ = 0;
  bool filesMissing_ = false;
  bool controlsUnregistered_ = false;
  bool repairFailed_ = false;
};

}  // namespace ketravo
