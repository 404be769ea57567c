#pragma once
// The update dialog and the start-up check's question. The dialog runs one check at once on a
// thread of its own, shows an animated wait text and then the result, and offers the updater when
// a new version is there; it cannot be closed before the result. The start-up check runs after a
// minute when the configuration asks for it and speaks only when a new version exists.
#include <QDialog>

#include <chrono>
#include <memory>
#include <thread>

#include "manager/look/icon_button.h"
#include "manager/system/sys_helper.h"
#include "manager/system/update_check.h"

class QLabel;
class QTimer;

namespace ketravo {

// The UI bridge's names of the start-up question and of the message after a failed start of the
// updater (for scripted answers in tests).
inline constexpr char kUpgradeQuestionKind[] = "upgrade-question";

class CCheckUpdateDlg : public QDialog {
 public:
  explicit CCheckUpdateDlg(QWidget* parent = nullptr, const CSysHelper& helper = CSysHelper::GetInstance(),
                           platform::DownloadLimits limits = {});
  ~CCheckUpdateDlg() override;

  // Close, Escape and the caption's close box work only once the result is shown.
  void reject() override;
  bool Finished() const { return finished_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnTimer();
  void OnUpdateResult(const UpdateResult& result);
  void OnBnClickedUpgrade();

  const CSysHelper& helper_;
  std::unique_ptr<UpdateCheck> check_;
  std::thread worker_;
  bool finished_ = false;
  QLabel* text_;
  look::IconButton* upgrade_;
  look::IconButton* close_;
  QTimer* timer_;
};

// The start-up check, for the main window: started when "STATE" of "UPDATE" is on (else nothing is
// returned), it waits `delay`, checks, and asks on the GUI thread "…有新的版本…，是否更新？" when
// a new version exists; Yes starts the updater. Destroying it ends its wait or its transfer.
class CAutoUpdate : public QObject {
 public:
  static std::unique_ptr<CAutoUpdate> Start(const CSysHelper& helper = CSysHelper::GetInstance(),
                                            std::chrono::milliseconds delay = std::chrono::seconds(60),
                                            platform::DownloadLimits limits = {});
  ~CAutoUpdate() override;

  // The user opened the update dialog: the start-up check, if it has not begun, stays silent.
  void DialogOpened();
  bool Finished() const;

 private:
  explicit CAutoUpdate(const CSysHelper& helper);
  void AskToUpgrade(const std::string& newVersion);

  const CSysHelper& helper_;
  std::unique_ptr<StartupUpdateCheck> check_;
};

}  // namespace ketravo
