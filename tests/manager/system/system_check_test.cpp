// The system check and repair as steps, against a Windows folder of the test's own and a view
// that records what the page would show.
#include "manager/system/system_check.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "platform/text.h"
#include "tests/manager/system/system_fixture.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using ketravo::CheckFace;
using ketravo::CSysHelper;
using ketravo::SystemCheck;
using platform::Gbk;
using systemtest::kCtlClsid;
using systemtest::kSealClsid;
using testsupport::WriteFile;

namespace {

// One row of the list as the page would show it; in these expectations icon 0 marks normal and
// icon 1 marks a problem.
struct Row {
  std::string text;
  int icon;
  bool operator==(const Row&) const = default;
};

// Implements CheckView by recording every call, so tests can compare what the page would show
// without a window.
class RecordingView : public ketravo::CheckView {
 public:
  void ShowText(const std::string& text) override { texts.push_back(text); }
  void ClearRows() override { rows.clear(); }
  // Returns the new row's index, which the check keeps so it can later replace that row in place.
  int AddRow(const std::string& text, int icon) override {
    rows.push_back({text, icon});
    return static_cast<int>(rows.size()) - 1;
  }
  void ReplaceRow(int index, const std::string& text, int icon) override {
    // at() throws for an index that no AddRow produced.
    rows.at(static_cast<size_t>(index)) = {text, icon};
  }
  void SetProgressRange(int maximum) override { range = maximum; }
  void SetProgress(int position) override { positions.push_back(position); }

  std::vector<std::string> texts;
  std::vector<Row> rows;
  // Stays -1 until SetProgressRange is called, so a pass that never sets the range shows up.
  int range = -1;
  std::vector<int> positions;
};

class Check : public systemtest::SystemFixture {
 protected:
  // Runs every step of the next pass; the waits, in order.
  static std::vector<int> RunPass(SystemCheck& check, RecordingView& view) {
    std::vector<int> waits;
    // NextPass yields the steps of a check or of a repair, depending on the check's state. Each
    // step's text is shown before its action runs, as the page would do. The waits are collected
    // instead of slept.
    for (ketravo::CheckStep& step : check.NextPass()) {
      if (!step.text.empty()) view.ShowText(step.text);
      waits.push_back(step.waitMs);
      step.action(view);
    }
    return waits;
  }

  std::vector<Row> SystemRows() const {
    // The three rows every check pass starts with, built from the same helper calls, so they match
    // on any host.
    return {{CSysHelper::GetOSVersionText(), 0}, {CSysHelper::GetOSBitsText(), 0}, {CSysHelper::GetIEVersionText(), 0}};
  }
};

}  // namespace

TEST_F(Check, NothingWrong) {
  Configure();
  InstallFiles();
  Register({kCtlClsid, kSealClsid});
  SystemCheck check(Helper());
  RecordingView view;
  std::vector<int> waits = RunPass(check, view);
  // Waits: none for the untexted opening step, 200 ms per system row, 400 per driver, 300 per
  // control, and none for the summary.
  EXPECT_EQ(waits, (std::vector<int>{0, 200, 200, 200, 400, 400, 300, 300, 0}));
  std::vector<Row> rows = SystemRows();
  rows.insert(rows.end(), {{Gbk("USB Key驱动状态：正常"), 0},
                           {Gbk("读卡器驱动状态：正常"), 0},
                           {Gbk("签名控件状态：正常"), 0},
                           {Gbk("印章控件状态：正常"), 0}});
  EXPECT_EQ(view.rows, rows);
  EXPECT_EQ(view.texts,
            (std::vector<std::string>{
                Gbk("正在检测操作系统版本..."), Gbk("正在检测操作系统位数..."), Gbk("正在检测IE版本..."),
                Gbk("正在检测USB Key驱动状态..."), Gbk("正在检测读卡器驱动状态..."), Gbk("正在检测签名控件状态..."),
                Gbk("正在检测印章控件状态..."), Gbk("系统检测完成，未发现异常，如仍有问题请联系系统服务商解决！")}));
  // The bar: 3 system rows, the drivers' files (2 and 0), one per control; it ends at TOTNUM.
  EXPECT_EQ(view.range, 7);
  // Positions: 0 from the opening step; 1, 2 and 3 after the system rows; 5 after the two-file
  // driver; still 5 after the driver with no files; then 6 and 7 after the controls.
  EXPECT_EQ(view.positions, (std::vector<int>{0, 1, 2, 3, 5, 5, 6, 7}));
  EXPECT_EQ(check.Face(), CheckFace::Again);
  EXPECT_FALSE(check.RepairMode());
}

// One driver file and one control file are missing, and the other control is unregistered. The
// summary reports the missing files and offers no repair.
TEST_F(Check, MissingFilesWinOverUnregisteredControls) {
  Configure();
  InstallFiles();
  fs::remove(System() / "drivers" / "key.sys");
  fs::remove(System() / "Seal.ocx");
  SystemCheck check(Helper());
  RecordingView view;
  RunPass(check, view);
  ASSERT_EQ(view.rows.size(), 7u);
  EXPECT_EQ(view.rows[3], (Row{Gbk("USB Key驱动状态：驱动文件缺失"), 1}));
  EXPECT_EQ(view.rows[5], (Row{Gbk("签名控件状态：控件未注册"), 1}));
  EXPECT_EQ(view.rows[6], (Row{Gbk("印章控件状态：控件文件缺失"), 1}));
  EXPECT_EQ(view.texts.back(), Gbk("系统检测完成，存在文件缺失情况，请重新安装证书管理工具！"));
  EXPECT_EQ(check.Face(), CheckFace::Again);
  EXPECT_FALSE(check.RepairMode());
  ASSERT_EQ(check.RepairItems().size(), 1u);  // kept, but no repair is offered
  // The next click checks again.
  RunPass(check, view);
  EXPECT_EQ(view.rows.size(), 7u);
}

TEST_F(Check, RepairTurnsUnregisteredIntoNormalInPlace) {
  Configure();
  InstallFiles();
  SystemCheck check(Helper());
  RecordingView view;
  RunPass(check, view);
  EXPECT_EQ(view.rows[5], (Row{Gbk("签名控件状态：控件未注册"), 1}));
  EXPECT_EQ(view.rows[6], (Row{Gbk("印章控件状态：控件未注册"), 1}));
  EXPECT_EQ(view.texts.back(), Gbk("系统检测完成，存在控件未注册情况，请进行一键修复！"));
  EXPECT_EQ(check.Face(), CheckFace::Repair);
  ASSERT_TRUE(check.RepairMode());
  ASSERT_EQ(check.RepairItems().size(), 2u);
  // Each repair item holds the control file's path in the system folder and the index of its row
  // (5 or 6), which the repair replaces.
  EXPECT_EQ(check.RepairItems()[0].strFilePath, (System() / "QUVOCtl.ocx").string());
  EXPECT_EQ(check.RepairItems()[1].nListIndex, 6);

  // Rows are kept, since the repair replaces them in place; only texts and positions are cleared
  // so that just the repair pass is compared.
  view.texts.clear();
  view.positions.clear();
  std::vector<int> waits = RunPass(check, view);
  // The repair pass waits for an opening step, 500 ms per control, and the summary.
  EXPECT_EQ(waits, (std::vector<int>{0, 500, 500, 0}));
  std::vector<Row> rows = SystemRows();
  rows.insert(rows.end(), {{Gbk("USB Key驱动状态：正常"), 0},
                           {Gbk("读卡器驱动状态：正常"), 0},
                           {Gbk("签名控件状态：正常"), 0},
                           {Gbk("印章控件状态：正常"), 0}});
  EXPECT_EQ(view.rows, rows);
  EXPECT_EQ(view.texts, (std::vector<std::string>{Gbk("正在修复签名控件..."), Gbk("正在修复印章控件..."),
                                                  Gbk("系统修复成功，如仍有问题请联系系统服务商解决！")}));
  EXPECT_EQ(view.range, 2);
  EXPECT_EQ(view.positions, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(check.Face(), CheckFace::Again);
  EXPECT_FALSE(check.RepairMode());
  // A check now finds nothing wrong.
  RunPass(check, view);
  EXPECT_EQ(view.texts.back(), Gbk("系统检测完成，未发现异常，如仍有问题请联系系统服务商解决！"));
}

// The repair file names only the signing control, so after repair the seal control is still
// unregistered. Its row turns to an error, and the summary reports failure.
TEST_F(Check, RepairThatFailsSaysSo) {
  Configure();
  InstallFiles();
  WriteFile(Program() / "repair.reg", RegFor({kCtlClsid}));  // the seal control is not in it
  SystemCheck check(Helper());
  RecordingView view;
  RunPass(check, view);
  // The second pass is the repair, because the first one found unregistered controls.
  RunPass(check, view);
  EXPECT_EQ(view.rows[5], (Row{Gbk("签名控件状态：正常"), 0}));
  EXPECT_EQ(view.rows[6], (Row{Gbk("印章控件状态：异常"), 1}));
  EXPECT_EQ(view.texts.back(), Gbk("系统修复失败，请联系系统服务商进行问题解决！"));
  EXPECT_EQ(check.Face(), CheckFace::Again);
  EXPECT_FALSE(check.RepairMode());
}

// Without QUVOconfig.ini only the system rows appear, the range is 0, and the summary finds
// nothing wrong.
TEST_F(Check, WithoutAConfiguration) {
  SystemCheck check(Helper());
  RecordingView view;
  RunPass(check, view);
  EXPECT_EQ(view.rows, SystemRows());
  EXPECT_EQ(view.range, 0);
  EXPECT_EQ(view.texts.back(), Gbk("系统检测完成，未发现异常，如仍有问题请联系系统服务商解决！"));
}

// Architecture 0 makes the check look in System32 under the Windows folder instead of SysWOW64.
TEST_F(Check, ThirtyTwoBitMachinesLookInSystem32) {
  platform::SetProcessorArchitectureOverride(0);
  Configure();
  InstallFiles();  // into SysWOW64, where a 32-bit machine does not look
  SystemCheck check(Helper());
  RecordingView view;
  RunPass(check, view);
  EXPECT_EQ(view.rows[1], (Row{Gbk("操作系统位数：32位"), 0}));
  EXPECT_EQ(view.rows[3], (Row{Gbk("USB Key驱动状态：驱动文件缺失"), 1}));
  // Moving the files into System32 makes them visible to a 32-bit machine.
  fs::rename(System(), dir_ / "windows" / "System32");
  Register({kCtlClsid, kSealClsid});  // "System32" in the registrations is the 32-bit system folder
  RunPass(check, view);
  EXPECT_EQ(view.texts.back(), Gbk("系统检测完成，未发现异常，如仍有问题请联系系统服务商解决！"));
}

TEST_F(Check, CountsThatLie) {
  // Negative counts are none; huge ones are held at 1000; names that are missing are files that are.
  WriteFile(
      Program() / "QUVOconfig.ini",
      "[DETECTIONNUM]\nTOTNUM=-4\nDRINUM=99999999\nOCXNUM=-1\n[DRI0]\nDRINAME=A\nDRINUM=3\nDRI0=QUVOKeyConfig.xml\n"
      "[DRI1]\nDRINAME=B\nDRINUM=-7\n[DRI2]\nDRINAME=C\nDRINUM=0x7fffffff\n");
  WriteFile(System() / "QUVOKeyConfig.xml", "x");
  SystemCheck check(Helper());
  EXPECT_EQ(check.Total(), 0);
  RecordingView view;
  std::vector<int> waits = RunPass(check, view);
  // One opening step, three system steps, kMaxItems driver steps, no control steps (OCXNUM is
  // negative), and the summary.
  EXPECT_EQ(waits.size(), 1u + 3 + SystemCheck::kMaxItems + 1);
  EXPECT_EQ(view.range, 0);
  ASSERT_EQ(view.rows.size(), 3u + SystemCheck::kMaxItems);
  EXPECT_EQ(view.rows[3], (Row{Gbk("A驱动状态：驱动文件缺失"), 1}));  // DRI1 and DRI2 have no names
  // B's DRINUM of -7 counts as no files, so its row is normal.
  EXPECT_EQ(view.rows[4], (Row{Gbk("B驱动状态：正常"), 0}));
  // C's count is held at kMaxItems and none of its file keys exist, so its files count as missing.
  EXPECT_EQ(view.rows[5], (Row{Gbk("C驱动状态：驱动文件缺失"), 1}));
  // There are no sections from DRI3 onward, so those drivers have an empty name and no files, and
  // their rows are normal.
  EXPECT_EQ(view.rows[6], (Row{Gbk("驱动状态：正常"), 0}));
  // The sum is 3 system rows, A's 3 files, B's none and C's kMaxItems, with nothing for the
  // nameless drivers.
  EXPECT_EQ(view.positions.back(), 3 + 3 + 0 + SystemCheck::kMaxItems);
}
