#include "manager/app/main_window.h"

#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QWindow>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "manager/app/about_dialog.h"
#include "manager/app/program_icon.h"
#include "manager/look/icon_button.h"
#include "manager/look/look.h"
#include "platform/text.h"
#include "platform/ui/look.h"
#include "platform/ui/ui_bridge.h"
#include "service/ui/origin_prompt.h"

namespace ketravo {

const char* const CKetravoDlg::kDisplayNameUtf8 = "Velto证书管理";
const char* const CKetravoDlg::kVersionTextUtf8 = "程序版本：V2.0.0.10";

namespace {

constexpr int kBalloonMs = 3000;
constexpr size_t kBalloonTextBytes = 255;
// While a dialog that is being closed still runs, the end of the event loop waits this long and looks again.
constexpr int kExitRetryMs = 50;
// Work for the manager waits this long while a dialog runs.
constexpr int kPumpRetryMs = 200;
// The pages look disabled when the manager's work takes longer than this.
constexpr int kBusyLookMs = 300;
// At exit, a device library's call is waited for this long.
constexpr int kWorkerStopMs = 3000;

QString FromAnsi(std::string_view ansi) { return QString::fromStdString(platform::GbkToUtf8(ansi)); }

// The area where the pages lie: it keeps the mouse to itself, so a click on a page never drags the
// window.
class PageFrame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

// The window's background: the dialogs' blue, with the program's icon and name in the top band.
QPixmap Background(QSize size) {
  QPixmap picture = platform::ui::BlueBackground(size);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawPixmap(12, 12, ProgramIcon().pixmap(40, 40));
  QFont title = look::SongFont(16);
  title.setBold(true);
  painter.setFont(title);
  painter.setPen(Qt::white);
  painter.drawText(QRect(62, 12, 300, 40), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(CKetravoDlg::kDisplayNameUtf8));
  return picture;
}

}  // namespace

CKetravoDlg::CKetravoDlg(WindowParts parts) : parts_(std::move(parts)) {
  BuildFrame();
  BuildMenus();
  if (parts_.tray) {
    parts_.tray->Add(ProgramIcon(), QString::fromUtf8(kDisplayNameUtf8), trayMenu_);
    parts_.tray->OnActivated([this] { ShowFromOutside(); });
  }

  // The pages, once the frame exists; device notices only once the pages exist.
  pages_ = parts_.makePages(pageFrame_, *parts_.manager);
  for (int i = 0; i < 3; ++i) {
    if (QWidget* page = pages_->page(static_cast<IPages::Page>(i))) page->setGeometry(pageFrame_->rect());
  }
  ShowPage(IPages::kUsbKey);

  deviceTimer_.setSingleShot(true);
  connect(&deviceTimer_, &QTimer::timeout, this, [this] { Pump(); });
  if (parts_.devices) parts_.devices->OnChange([this](DeviceChange change) { OnDeviceChange(change); });
  busyLook_.setSingleShot(true);
  connect(&busyLook_, &QTimer::timeout, this, [this] {
    pageFrame_->setEnabled(false);
    setCursor(Qt::BusyCursor);
  });
  slowNotice_.setSingleShot(true);
  connect(&slowNotice_, &QTimer::timeout, this, [this] {
    if (parts_.showMessage)
      parts_.showMessage(QString::fromUtf8("读取证书设备已超过 %1 秒仍未完成：证书设备的驱动程序可能没有响应。"
                                           "读取完成后页面即可使用。")
                             .arg(parts_.slowListingMs / 1000));
  });

  // Esc and Enter never reach the window or its pages.
  qApp->installEventFilter(this);
}

CKetravoDlg::~CKetravoDlg() {
  qApp->removeEventFilter(this);
  Shutdown();
  // The pages go before the manager they borrow.
  delete pageFrame_;
  pageFrame_ = nullptr;
  pages_.reset();
  if (managerLeftBehind_) {
    // Still in use by the hung call: handed to its thread on purpose, not a leak.
    [[maybe_unused]] auto* manager = parts_.manager.release();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(manager);
#endif
  }
}

void CKetravoDlg::BuildFrame() {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setWindowTitle(QStringLiteral("Ketravo"));
  setWindowIcon(ProgramIcon());
  setFont(look::SongFont(9));
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  setFixedSize(platform::ui::DialogUnitsToPixels(0, 0, 400, 296).size());
  background_ = Background(size());

  struct PageButton {
    const char* name;
    int id;
    look::Glyph glyph;
    const char* label;
    int x;
    IPages::Page page;
  };
  const PageButton pageButtons[] = {
      {"btnUsbKeyPage", 1003, look::Glyph::UsbKeyPage, "USBKey证书", 5, IPages::kUsbKey},
      {"btnStorePage", 1004, look::Glyph::StorePage, "IE证书", 52, IPages::kStore},
      {"btnCheckPage", 1005, look::Glyph::CheckPage, "系统检测", 99, IPages::kCheck},
  };
  for (const PageButton& b : pageButtons) {
    auto* button = new look::IconButton(this);
    look::Name(button, b.name, b.id);
    look::Place(button, b.x, 48, 46, 48);
    button->setIcons(look::ButtonIcons(b.glyph, QString::fromUtf8(b.label), button->size()));
    IPages::Page page = b.page;
    connect(button, &QPushButton::clicked, this, [this, page] { ShowPage(page); });
    pageButtons_[page] = button;
  }

  struct ToolButton {
    const char* name;
    int id;
    look::Glyph glyph;
    const char* tip;
    int x;
  };
  const ToolButton toolButtons[] = {
      {"btnRefresh", 1006, look::Glyph::Refresh, "刷新", 332},
      {"btnSettings", 1007, look::Glyph::Settings, "设置", 348},
      {"btnMinimise", 1008, look::Glyph::Minimise, "最小化", 364},
      {"btnClose", 1010, look::Glyph::Close, "关闭", 380},
  };
  for (const ToolButton& b : toolButtons) {
    auto* button = new look::IconButton(this);
    look::Name(button, b.name, b.id);
    look::Place(button, b.x, 2, 16, 16);
    button->setIcons(look::ButtonIcons(b.glyph, QString(), button->size()));
    button->setToolTip(QString::fromUtf8(b.tip));
    switch (b.id) {
      case 1006:
        connect(button, &QPushButton::clicked, this, [this] { Refresh(); });
        break;
      case 1007:
        connect(button, &QPushButton::clicked, this, [this, button] {
          buttonMenu_->exec(button->mapToGlobal(button->rect().bottomLeft()));
        });
        break;
      case 1008:
        connect(button, &QPushButton::clicked, this, [this] { SendToTray(); });
        break;
      case 1010:
        // Without a tray there would be no way left to end the program.
        connect(button, &QPushButton::clicked, this, [this] {
          if (parts_.tray) SendToTray();
          else RequestExit();
        });
        break;
    }
  }

  pageFrame_ = new PageFrame(this);
  look::Name(pageFrame_, "pageFrame", 1009);
  look::Place(pageFrame_, 2, 96, 396, 187);

  version_ = new QLabel(QString::fromUtf8(kVersionTextUtf8), this);
  look::Name(version_, "versionText", 1011);
  look::Place(version_, 2, 285, 135, 8);
  version_->setAttribute(Qt::WA_TransparentForMouseEvents);  // a drag may start on it
}

void CKetravoDlg::BuildMenus() {
  auto add = [this](QMenu* menu, const char* text, auto handler) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    connect(action, &QAction::triggered, this, [this, handler] {
      if (!exiting_) (this->*handler)();
    });
  };
  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName(QStringLiteral("trayMenu"));
  add(trayMenu_, "显示", &CKetravoDlg::ShowFromOutside);
  add(trayMenu_, "设置", &CKetravoDlg::OpenSettings);
  add(trayMenu_, "刷新", &CKetravoDlg::Refresh);
  trayMenu_->addSeparator();
  add(trayMenu_, "检查更新", &CKetravoDlg::OpenUpdateCheck);
  add(trayMenu_, "公司网站", &CKetravoDlg::OpenMakerSite);
  trayMenu_->addSeparator();
  add(trayMenu_, "关于", &CKetravoDlg::ShowAbout);
  add(trayMenu_, "退出", &CKetravoDlg::RequestExit);

  buttonMenu_ = new QMenu(this);
  buttonMenu_->setObjectName(QStringLiteral("buttonMenu"));
  add(buttonMenu_, "设置", &CKetravoDlg::OpenSettings);
  buttonMenu_->addSeparator();
  add(buttonMenu_, "检查更新", &CKetravoDlg::OpenUpdateCheck);
  add(buttonMenu_, "公司网站", &CKetravoDlg::OpenMakerSite);
  buttonMenu_->addSeparator();
  add(buttonMenu_, "关于", &CKetravoDlg::ShowAbout);
}

void CKetravoDlg::Start(bool hidden) {
  if (hidden && parts_.tray) {
    // In the tray from the start.
  } else if (hidden) {
    showMinimized();  // no tray: it must stay reachable
  } else {
    show();
  }
  // Devices and store are listed once the window is on the screen (paintEvent), or at once when
  // it is not shown; at the latest after a second.
  if (!isVisible() || isMinimized()) {
    listingPending_ = false;
    QTimer::singleShot(0, this, [this] { Refresh(); });
  } else {
    QTimer::singleShot(1000, this, [this] {
      if (!listingPending_) return;
      listingPending_ = false;
      Refresh();
    });
  }
  // The level of the loop that "退出" ends: the one that runs this first event.
  mainLoopLevel_ = QThread::currentThread()->loopLevel() + 1;
  QTimer::singleShot(0, this, [this] { mainLoopLevel_ = QThread::currentThread()->loopLevel(); });
  if (parts_.startUpdateCheck) updateCheck_ = parts_.startUpdateCheck();
  StartService();
}

void CKetravoDlg::StartService() {
  service::InstallOriginPrompt();
  server_.SetCancelHook(platform::ui::CancelAllDialogs);
  serviceRunning_ = server_.StartServer("127.0.0.1", parts_.servicePort);
  if (serviceRunning_) {
    std::printf("ketravo: service on 127.0.0.1:%d\n", server_.Port());
    std::fflush(stdout);  // for whoever reads the port, also when no window is shown
  } else {
    std::fprintf(stderr, "ketravo: the local signing service cannot listen on 127.0.0.1:%d\n", parts_.servicePort);
    QString text = QString::fromUtf8("加密服务器创建失败") + QStringLiteral("\n\n") +
                   QString::fromUtf8("无法在 127.0.0.1:%1 上监听（端口可能已被另一个程序占用），"
                                     "网页暂时无法通过本程序使用证书。")
                       .arg(parts_.servicePort);
    if (parts_.showMessage) parts_.showMessage(text);
  }
  std::fflush(stdout);
}

// Devices and store are read again on the manager's worker; the pages are rebuilt from the new
// lists once it is done.
void CKetravoDlg::Refresh() {
  refreshPending_ = true;
  Pump();
}

void CKetravoDlg::ShowPage(IPages::Page which) {
  for (int i = 0; i < 3; ++i) {
    bool chosen = i == which;
    pageButtons_[i]->setSelected(chosen);
    if (QWidget* page = pages_->page(static_cast<IPages::Page>(i))) page->setVisible(chosen);
  }
}

void CKetravoDlg::ShowFromOutside() {
  if (exiting_) return;
  showNormal();
  raise();
  activateWindow();
}

void CKetravoDlg::SendToTray() {
  if (parts_.tray) hide();
  else showMinimized();
}

void CKetravoDlg::ShowBalloon(const std::string& ansiText) {
  if (!parts_.tray) return;
  QString text = FromAnsi(platform::CutGbk(ansiText, kBalloonTextBytes));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  parts_.tray->ShowBalloon(QString::fromUtf8(kDisplayNameUtf8), text, kBalloonMs);
}

void CKetravoDlg::ShowAbout() {
  CAboutDlg about;
  platform::ui::ExecOnGuiThread(CAboutDlg::kKind, about);
}

void CKetravoDlg::OpenSettings() {
  if (parts_.openSettings) parts_.openSettings(this);
}

void CKetravoDlg::OpenUpdateCheck() {
  if (updateCheck_) updateCheck_->UpdateDialogOpened();
  if (parts_.openUpdateCheck) parts_.openUpdateCheck(this);
}

void CKetravoDlg::OpenMakerSite() {
  if (parts_.openMakerSite) parts_.openMakerSite();
}

// Device notices that come close together are handled as one: one question to the manager, one
// balloon, one refresh, however fast a key is plugged in and out.
void CKetravoDlg::OnDeviceChange(DeviceChange change) {
  if (exiting_) return;
  pendingChanges_.push_back(change);
  if (!deviceTimer_.isActive()) deviceTimer_.start(parts_.deviceSettleMs);
}

// Starts what waits for the manager: device notices that have settled, then a refresh. One job at
// a time, and none while a dialog runs (a page's dialog may be about to call the manager).
void CKetravoDlg::Pump() {
  if (exiting_ || worker_.busy()) return;
  bool changes = !pendingChanges_.empty() && !deviceTimer_.isActive();
  if (!changes && !refreshPending_) return;
  if (QApplication::activeModalWidget() || QThread::currentThread()->loopLevel() > mainLoopLevel_) {
    if (!pumpRetry_) {
      pumpRetry_ = true;
      QTimer::singleShot(kPumpRetryMs, this, [this] {
        pumpRetry_ = false;
        Pump();
      });
    }
    return;
  }
  if (changes) StartDeviceJob();
  else StartRefreshJob();
}

void CKetravoDlg::StartRefreshJob() {
  refreshPending_ = false;
  CertManager* manager = parts_.manager.get();
  BeginJob();
  worker_.Run(
      [manager] {
        manager->InvalidDev();
        manager->InvalidIECert();
      },
      [this] {
        EndJob();
        if (exiting_) return;
        pages_->RefreshDevTree();
        pages_->RefreshCertDetail();
        pages_->RefreshIECertList();
        Pump();
      });
}

void CKetravoDlg::StartDeviceJob() {
  struct Result {
    int isDev = 0;
    std::string prompt;
  };
  auto result = std::make_shared<Result>();
  std::vector<DeviceChange> changes;
  changes.swap(pendingChanges_);
  CertManager* manager = parts_.manager.get();
  BeginJob();
  worker_.Run(
      [manager, result] {
        result->isDev = manager->IsDev();
        if (result->isDev == 0) return;
        result->prompt = manager->GetPrompt();
        manager->InvalidIECert();
      },
      [this, result, changes] {
        EndJob();
        if (exiting_) return;
        if (result->isDev != 0) {
          for (DeviceChange change : changes) {
            if (change == DeviceChange::Removed) SendDeviceRemoved();
          }
          const char* headline = changes.back() == DeviceChange::Arrived ? "证书设备插入\r\n" : "证书设备拔出\r\n";
          ShowBalloon(platform::Gbk(headline) + result->prompt);
          pages_->RefreshDevTree();
          pages_->RefreshCertDetail();
          pages_->RefreshIECertList();
        }
        Pump();
      });
}

// While the manager works on its thread, the pages take no input (they would call the manager);
// after a moment they also look disabled.
void CKetravoDlg::BeginJob() {
  jobRunning_ = true;
  busyLook_.start(kBusyLookMs);
  slowNotice_.start(parts_.slowListingMs);
}

void CKetravoDlg::EndJob() {
  jobRunning_ = false;
  busyLook_.stop();
  slowNotice_.stop();
  pageFrame_->setEnabled(true);
  unsetCursor();
}

void CKetravoDlg::SendDeviceRemoved() {
  static const char kNotice[] = "devmove";
  removalSocket_.writeDatagram(kNotice, sizeof kNotice - 1, QHostAddress(QHostAddress::LocalHost),
                               static_cast<quint16>(parts_.removalPort));
}

void CKetravoDlg::RequestExit() {
  if (shutDown_) return;
  exiting_ = true;
  deviceTimer_.stop();
  pendingChanges_.clear();
  // The library's dialogs (certificate choice, PIN, the origin question) end as cancelled, and no
  // new one opens; a request that waits for one returns.
  platform::ui::CancelAllDialogs();
  FinishExit();
}

void CKetravoDlg::FinishExit() {
  // Dialogs of the window and its pages: each runs its own loop with a page's code under it, so
  // the program ends only once they have all closed. They close as cancelled, even one that would
  // not let the user close it yet (the update dialog while it checks).
  bool open = false;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog && dialog->isVisible()) {
      dialog->done(QDialog::Rejected);
      open = open || dialog->isVisible();
    }
  }
  // A dialog just closed still has its loop, and the code that opened it, on the stack.
  bool nested = QThread::currentThread()->loopLevel() > mainLoopLevel_;
  if (open || nested || QApplication::activeModalWidget()) {
    QTimer::singleShot(kExitRetryMs, this, [this] { FinishExit(); });
    return;
  }
  if (parts_.quit) parts_.quit();
}

void CKetravoDlg::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  exiting_ = true;
  deviceTimer_.stop();
  pendingChanges_.clear();
  parts_.devices.reset();
  if (updateCheck_) {
    updateCheck_->Stop();
    updateCheck_.reset();
  }
  removalSocket_.close();
  server_.Stop();  // cancels a dialog a request waits for, then joins the service's thread
  serviceRunning_ = false;
  if (worker_.Stop(std::chrono::milliseconds(kWorkerStopMs))) {
    parts_.manager->DeleteAllCert();
  } else {
    // A device library that never returns: its thread keeps the manager, which is left to it.
    managerLeftBehind_ = true;
    std::fprintf(stderr, "ketravo: a device library did not return; the program ends without waiting for it\n");
  }
  if (parts_.tray) parts_.tray->Remove();
}

void CKetravoDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, background_);
  if (listingPending_) {
    // The window is on the screen: now the slow part, devices and store.
    listingPending_ = false;
    QTimer::singleShot(0, this, [this] { Refresh(); });
  }
}

void CKetravoDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  if (QGuiApplication::platformName() == QLatin1String("wayland") && windowHandle()) {
    windowHandle()->startSystemMove();  // only the compositor moves windows there
    return;
  }
  dragging_ = true;
  dragPoint_ = event->position().toPoint();
}

void CKetravoDlg::mouseMoveEvent(QMouseEvent* event) {
  // Moves only while the left button alone is held, with no key.
  if (!dragging_ || event->buttons() != Qt::LeftButton || event->modifiers() != Qt::NoModifier)
    return QWidget::mouseMoveEvent(event);
  QPoint delta = event->position().toPoint() - dragPoint_;
  if (!delta.isNull()) move(pos() + delta);
}

void CKetravoDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}

void CKetravoDlg::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Minimised by the desktop: into the tray, once the state change is done.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && parts_.tray)
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) hide();
    });
}

void CKetravoDlg::closeEvent(QCloseEvent* event) {
  // Closed by the desktop (a window menu, a key): as the close button does.
  event->ignore();
  if (parts_.tray) SendToTray();
  else RequestExit();
}

bool CKetravoDlg::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      break;
    default:
      return QWidget::eventFilter(watched, event);
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this) return QWidget::eventFilter(watched, event);
  if (jobRunning_ && pageFrame_->isAncestorOf(widget)) return true;
  if (event->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ketravo
