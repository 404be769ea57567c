/*
 * Puts the update check behind two faces: a modal dialog that runs UpdateCheck on its own thread
 * and animates a wait text until the result comes back through a queued call, and CAutoUpdate,
 * which runs the delayed start-up check and asks on the GUI thread whether to start the updater.
 * Both abort the transfer and join their threads when destroyed. The dialog's finished_ flag
 * decides when it may close, and a failed start of the updater is shown as a result text.
 */
#include "manager/system/update_dlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "manager/look/icon_button.h"
#include "manager/look/icons.h"
#include "manager/look/look.h"
#include "platform/text.h"
#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screen_text.h"
#include "platform/ui/ui_bridge.h"

namespace ketravo {
namespace {

using platform::ui::FromGbk;

// The wait text's dots go on from dialog to dialog; the first tick of the program shows two.
int animation = 0;

}  // namespace

CCheckUpdateDlg::CCheckUpdateDlg(QWidget* parent, const CSysHelper& helper, platform::DownloadLimits limits)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      helper_(helper),
      check_(std::make_unique<UpdateCheck>(helper.Config(), CSysHelper::GetTempConfigPath(), std::move(limits))) {
  setWindowTitle(QStringLiteral("检查更新"));
  setModal(true);
  look::SetUpBlueWindow(this, 215, 114);

  auto* picture = new QLabel(this);
  picture->setPixmap(look::UpdateImage());
  picture->setAlignment(Qt::AlignCenter);
  look::Place(picture, 13, 34, 20, 20);

  text_ = look::AddLabel(this, QStringLiteral("检查更新中\n\n请稍候！"), Qt::white, 54, 40, 149, 26);
  look::Name(text_, "result", 1017);
  text_->setWordWrap(true);

  upgrade_ = look::AddIconButton(this, "upgrade", 1018, look::Glyph::Upgrade, QStringLiteral("升 级"), 99, 94, 53, 13);
  upgrade_->setAutoDefault(false);
  upgrade_->hide();
  connect(upgrade_, &QPushButton::clicked, this, &CCheckUpdateDlg::OnBnClickedUpgrade);

  close_ = look::AddIconButton(this, "close", 2, look::Glyph::Close, QStringLiteral("关 闭"), 155, 94, 53, 13);
  close_->setAutoDefault(false);
  connect(close_, &QPushButton::clicked, this, &CCheckUpdateDlg::reject);

  timer_ = new QTimer(this);
  timer_->setInterval(500);
  connect(timer_, &QTimer::timeout, this, &CCheckUpdateDlg::OnTimer);
  timer_->start();

  // The result comes back through the event loop; the destructor waits for the thread, so the
  // dialog outlives it. At the program's end a running transfer is aborted.
  worker_ = std::thread([this] {
    UpdateResult result = check_->Run();
    QMetaObject::invokeMethod(
        this, [this, result] { OnUpdateResult(result); }, Qt::QueuedConnection);
  });
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { check_->Abort(); });
}

CCheckUpdateDlg::~CCheckUpdateDlg() {
  check_->Abort();
  worker_.join();
}

void CCheckUpdateDlg::OnTimer() {
  static const char* const kTexts[] = {"检查更新中.\n\n请稍候！", "检查更新中..\n\n请稍候！",
                                       "检查更新中...\n\n请稍候！"};
  // The counter is shared by all dialogs: it starts at 0, so the first tick ever shows index 1,
  // then 2, 0, 1 and so on.
  animation = (animation + 1) % 3;
  text_->setText(QString::fromUtf8(kTexts[animation]));
}

void CCheckUpdateDlg::OnUpdateResult(const UpdateResult& result) {
  timer_->stop();
  std::string text = UpdateResultText(result);
  // An unknown code leaves the last wait text in place, but the dialog still becomes closable.
  if (!text.empty()) {
    text_->setText(FromGbk(text));
    if (result.code == kUpdateNewVersion) upgrade_->show();
  }
  finished_ = true;
}

void CCheckUpdateDlg::OnBnClickedUpgrade() {
  if (StartUpdater(helper_.GetUpdaterPath())) {
    accept();
  } else {
    // The button is hidden and the failure text takes the place of the result; stopping the timer
    // again does nothing.
    upgrade_->hide();
    OnUpdateResult({kUpdateUpgradeFailed, {}});
  }
}

void CCheckUpdateDlg::reject() {
  if (finished_) QDialog::reject();
}

void CCheckUpdateDlg::closeEvent(QCloseEvent* event) {
  if (finished_) QDialog::closeEvent(event);
  else event->ignore();
}

std::unique_ptr<CAutoUpdate> CAutoUpdate::Start(const CSysHelper& helper, std::chrono::milliseconds delay,
                                                platform::DownloadLimits limits) {
  platform::LayeredProfile config = helper.Config();
  // With the setting off no thread is started and the caller receives nullptr.
  if (!IsAutoUpdateOn(config)) return nullptr;
  // Built with new because the constructor is private and std::make_unique cannot reach it.
  std::unique_ptr<CAutoUpdate> update(new CAutoUpdate(helper));
  CAutoUpdate* self = update.get();
  update->check_ = std::make_unique<StartupUpdateCheck>(
      std::make_unique<UpdateCheck>(config, CSysHelper::GetTempConfigPath(), std::move(limits)), delay,
      [self](const std::string& version) {
        // From the check's thread: the question is asked on the GUI thread, and dropped when this
        // object is gone first.
        QMetaObject::invokeMethod(
            self, [self, version] { self->AskToUpgrade(version); }, Qt::QueuedConnection);
      });
  return update;
}

CAutoUpdate::CAutoUpdate(const CSysHelper& helper) : helper_(helper) {}

// Destroying check_ joins the worker before the QObject part is torn down, and a queued
// AskToUpgrade whose context object is gone is dropped.
CAutoUpdate::~CAutoUpdate() = default;

void CAutoUpdate::DialogOpened() { check_->DialogOpened(); }

bool CAutoUpdate::Finished() const { return check_->Finished(); }

void CAutoUpdate::AskToUpgrade(const std::string& newVersion) {
  QString caption = FromGbk(ProductName());
  QString text = caption + FromGbk(platform::GbkFormat("有新的版本，版本号为：V%s，是否更新？", newVersion));
  // The system's Yes/No box, on top of every window.
  if (!platform::ui::AskYesNo(kUpgradeQuestionKind, nullptr, caption, text, QMessageBox::Yes)) return;
  if (!StartUpdater(helper_.GetUpdaterPath())) {
    platform::ui::ShowMessage(nullptr, QStringLiteral("Ketravo"), FromGbk(UpdateResultText({kUpdateUpgradeFailed, {}})),
                              QMessageBox::Warning);
  }
}

}  // namespace ketravo
