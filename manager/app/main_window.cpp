#include "manager/app/main_window.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include "manager/app/about_dialog.h"
#include "manager/app/close_question.h"
#include "manager/app/program_icon.h"
#include "manager/look/icon_button.h"
#include "manager/look/look.h"
#include "manager/system/product.h"
#include "platform/text.h"
#include "platform/ui/look.h"
#include "platform/ui/screen_text.h"
#include "platform/ui/ui_bridge.h"
#include "service/ui/origin_dialog.h"
#include "service/ui/origin_prompt.h"

namespace ketravo {

const char* const CKetravoDlg::kDisplayNameUtf8 = kProductNameUtf8;
const char* const CKetravoDlg::kVersionTextUtf8 = ketravo::kVersionTextUtf8;

namespace {

constexpr int kBalloonMs = 3000;
constexpr size_t kBalloonTextBytes = 255;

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

// The dialog the window waits on: the topmost modal one, else an origin question on the screen
// (modal to nothing, so that it never takes the keyboard as it comes up).
QWidget* WaitedDialog() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && dynamic_cast<service::OriginQuestionDialog*>(window)) return window;
  return nullptr;
}

}  // namespace

CKetravoDlg::CKetravoDlg(WindowParts parts) : program_(std::move(parts.program)), parts_(std::move(parts.window)) {
  BuildFrame();
  BuildMenus();
  if (parts_.tray) {
    parts_.tray->Add(ProgramIcon(), QString::fromUtf8(kDisplayNameUtf8), trayMenu_);
    parts_.tray->OnActivated([this] { ShowFromOutside(); });
  }

  // The pages, once the frame exists; the controller's notices only once the pages exist.
  pages_ = parts_.makePages(pageFrame_, program_.manager());
  for (int i = 0; i < 3; ++i) {
    if (QWidget* page = pages_->page(static_cast<IPages::Page>(i))) page->setGeometry(pageFrame_->rect());
  }
  ShowPage(IPages::kUsbKey);
  program_.SetView(View());

  // Esc and Enter never reach the window or its pages.
  qApp->installEventFilter(this);
  // Dialogs block this window alone: the tray stays usable while one is open.
  platform::ui::SetDialogOwner(this);
}

CKetravoDlg::~CKetravoDlg() {
  qApp->removeEventFilter(this);
  platform::ui::SetDialogOwner(nullptr);
  Shutdown();
  program_.SetView({});
  // The pages go before the manager they borrow.
  delete pageFrame_;
  pageFrame_ = nullptr;
  pages_.reset();
}

ProgramView CKetravoDlg::View() {
  ProgramView view;
  view.refreshPages = [this] {
    pages_->RefreshDevTree();
    pages_->RefreshCertDetail();
    pages_->RefreshIECertList();
  };
  view.balloon = [this](const std::string& ansiText) { ShowBalloon(ansiText); };
  view.lookBusy = [this](bool busy) {
    pageFrame_->setEnabled(!busy);
    if (busy) setCursor(Qt::BusyCursor);
    else unsetCursor();
  };
  view.dialogOpen = [] { return WaitedDialog() != nullptr; };
  view.closeDialogs = [this] { return CloseDialogs(); };
  view.cancelLibraryDialogs = platform::ui::CancelAllDialogs;
  return view;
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
  background_ = WindowBackground(size(), QString::fromUtf8(kDisplayNameUtf8));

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
      case 1006: connect(button, &QPushButton::clicked, this, [this] { Refresh(); }); break;
      case 1007:
        connect(button, &QPushButton::clicked, this,
                [this, button] { buttonMenu_->exec(button->mapToGlobal(button->rect().bottomLeft())); });
        break;
      case 1008: connect(button, &QPushButton::clicked, this, [this] { SendToTray(); }); break;
      case 1010: connect(button, &QPushButton::clicked, this, [this] { CloseByUser(); }); break;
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
  // An item that opens a dialog, chosen while another of the window's dialogs is open, brings that
  // one forward. The library's dialogs and the origin question block nothing: beside them every
  // item works.
  auto add = [this](QMenu* menu, const char* text, auto handler, bool dialog = false) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    connect(action, &QAction::triggered, this, [this, handler, dialog] {
      if (program_.exiting()) return;
      if (dialog && QApplication::activeModalWidget()) ShowFromOutside();
      else (this->*handler)();
    });
  };
  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName(QStringLiteral("trayMenu"));
  add(trayMenu_, "显示", &CKetravoDlg::ShowFromOutside);
  add(trayMenu_, "设置", &CKetravoDlg::OpenSettings, true);
  add(trayMenu_, "刷新", &CKetravoDlg::Refresh);
  trayMenu_->addSeparator();
  add(trayMenu_, "检查更新", &CKetravoDlg::OpenUpdateCheck, true);
  add(trayMenu_, "公司网站", &CKetravoDlg::OpenMakerSite);
  trayMenu_->addSeparator();
  add(trayMenu_, "关于", &CKetravoDlg::ShowAbout, true);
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
  service::InstallOriginPrompt();
  program_.Start();
}

void CKetravoDlg::ShowPage(IPages::Page which) {
  for (int i = 0; i < 3; ++i) {
    bool chosen = i == which;
    pageButtons_[i]->setSelected(chosen);
    if (QWidget* page = pages_->page(static_cast<IPages::Page>(i))) page->setVisible(chosen);
  }
}

void CKetravoDlg::ShowFromOutside() {
  if (program_.exiting()) return;
  // The open dialogs: the window's, each over the one it opened over, then the library's beside it.
  std::vector<QWidget*> dialogs;
  for (QWidget* dialog = WaitedDialog(); dialog && dialog != this;
       dialog = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr)
    dialogs.insert(dialogs.begin(), dialog);
  if (isMinimized()) {
    // A window manager brings back a minimised window's modal dialog in its place (openbox does),
    // and with it the window only when the dialog was minimised too, as one shown over the
    // minimised window (the start-up update question) is not: they go down together first.
    for (QWidget* dialog : dialogs)
      if (!dialog->isMinimized()) dialog->showMinimized();
  }
  showNormal();
  raise();
  activateWindow();
  // The dialogs come up above it; the last raised is active.
  for (QDialog* dialog : platform::ui::DialogsBesideOwner()) {
    if (std::find(dialogs.begin(), dialogs.end(), dialog) == dialogs.end()) dialogs.push_back(dialog);
  }
  for (QWidget* dialog : dialogs) {
    if (dialog->isMinimized()) dialog->showNormal();
    dialog->raise();
  }
  if (!dialogs.empty()) dialogs.back()->activateWindow();
}

void CKetravoDlg::SendToTray() {
  if (parts_.tray) hide();
  else showMinimized();
}

// With a tray the window goes there. Without one, closing it would end the service with it: the
// user says whether to end the program or keep it minimised.
void CKetravoDlg::CloseByUser() {
  if (parts_.tray) return SendToTray();
  if (program_.exiting() || askingToClose_) return;
  askingToClose_ = true;
  std::optional<bool> quit = AskToEndProgram();
  askingToClose_ = false;
  if (quit.value_or(false)) RequestExit();
  else if (quit) showMinimized();
}

void CKetravoDlg::ShowBalloon(const std::string& ansiText) {
  if (!parts_.tray) return;
  QString text = platform::ui::FromGbk(platform::CutGbk(ansiText, kBalloonTextBytes));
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
  program_.UpdateDialogOpened();
  if (parts_.openUpdateCheck) parts_.openUpdateCheck(this);
}

void CKetravoDlg::OpenMakerSite() {
  if (parts_.openMakerSite) parts_.openMakerSite();
}

// The window's dialogs and its pages' close as cancelled, even one that would not let the user close
// it yet (the update dialog while it checks). True while one is still open.
bool CKetravoDlg::CloseDialogs() {
  bool open = false;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog && dialog->isVisible()) {
      dialog->done(QDialog::Rejected);
      open = open || dialog->isVisible();
    }
  }
  return open;
}

void CKetravoDlg::Shutdown() {
  program_.Shutdown();
  if (parts_.tray && !trayRemoved_) parts_.tray->Remove();
  trayRemoved_ = true;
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
  CloseByUser();
}

bool CKetravoDlg::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show: {
      // The program's own dialogs stay on top as the library's do, so that one opened while a
      // library's dialog is open comes up above it, where the user sees what has the keyboard.
      // Set on the native window before it is mapped.
      auto* dialog = qobject_cast<QDialog*>(watched);
      if (dialog && dialog->isWindow() && dialog->windowHandle())
        dialog->windowHandle()->setFlags(dialog->windowHandle()->flags() | Qt::WindowStaysOnTopHint);
      return QWidget::eventFilter(watched, event);
    }
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: break;
    default: return QWidget::eventFilter(watched, event);
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this) return QWidget::eventFilter(watched, event);
  if (program_.jobRunning() && pageFrame_->isAncestorOf(widget)) return true;
  if (event->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ketravo
