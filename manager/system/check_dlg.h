#pragma once
// CCheckDlg: the main window's third page, the system check and its one-click repair. One button
// runs the check (or, after a check that found only unregistered controls, the repair); the rows
// come one by one, paced by timers, while the window goes on answering. The button is disabled
// while a pass runs.
#include <QWidget>

#include <deque>

#include "manager/look/icon_button.h"
#include "manager/system/system_check.h"

class QLabel;
class QTimer;

namespace ketravo {

namespace look {
class IconList;
class ProgressBar;
}  // namespace look

class CCheckDlg : public QWidget, private CheckView {
 public:
  explicit CCheckDlg(QWidget* parent = nullptr, const CSysHelper& helper = CSysHelper::GetInstance());

  // The waits between the steps in percent of their length (tests run them at 0).
  void SetPaceForTest(int percent) { pace_ = percent; }
  // True while a pass runs.
  bool Running() const { return running_; }
  const SystemCheck& Check() const { return check_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnBnClickedCheck();
  void RunNextStep();
  void ShowFace(CheckFace face);

  // CheckView
  void ShowText(const std::string& text) override;
  void ClearRows() override;
  int AddRow(const std::string& text, int icon) override;
  void ReplaceRow(int index, const std::string& text, int icon) override;
  void SetProgressRange(int maximum) override;
  void SetProgress(int position) override;

  SystemCheck check_;
  std::deque<CheckStep> steps_;
  bool running_ = false;
  int pace_ = 100;
  look::IconButton* button_;
  look::ProgressBar* progress_;
  QLabel* message_;
  look::IconList* list_;
  QTimer* timer_;
};

}  // namespace ketravo
