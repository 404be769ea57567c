#include "platform/ui/unasked_dialog.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace platform::ui {
namespace {

std::atomic<int64_t> testWakeDelayMs{-1};  // none set

// Asks the window manager to give `window` the focus, as a pager or a taskbar does for the user
// (source indication 2): the manager's focus-stealing prevention, which weighs the time of the
// application's last input against that of the focused window, does not apply. Nothing off X11.
void ClaimFocus(QWidget& window) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return;
  auto id = static_cast<xcb_window_t>(window.winId());
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
  static const char kName[] = "_NET_ACTIVE_WINDOW";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(kName)), kName), nullptr);
  if (tree && atom) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = atom->atom;
    message.data.data32[0] = 2;  // from the user, through a pager
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, tree->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
  }
  std::free(tree);
  std::free(atom);
}

// Lives as the dialog's child and watches the application's events: the dialog's showing and its
// exposure, and the keys and clicks that would answer it while it sleeps.
class Waker : public QObject {
 public:
  Waker(QDialog& dialog, bool scripted) : QObject(&dialog), dialog_(dialog), scripted_(scripted) {
    setObjectName(kName);
    wake_.setSingleShot(true);
    connect(&wake_, &QTimer::timeout, this, [this] { awake_ = true; });
    qApp->installEventFilter(this);
  }
  ~Waker() override {
    if (qApp) qApp->removeEventFilter(this);
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  static constexpr char kName[] = "unaskedWaker";

  bool awake() const { return awake_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
        if (watched == &dialog_) Sleep();
        break;
      case QEvent::Expose:
        if (awaitingExpose_ && watched == dialog_.windowHandle() && dialog_.windowHandle()->isExposed()) Exposed();
        break;
      case QEvent::KeyPress: return !awake_ && Answers(watched, static_cast<QKeyEvent*>(event));
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick: return !awake_ && IsDefaultButton(watched);
      default: break;
    }
    return false;
  }

 private:
  void Sleep() {
    int64_t test = testWakeDelayMs.load();
    auto delay = test >= 0 ? std::chrono::milliseconds(test) : scripted_ ? std::chrono::milliseconds(0) : kWakeDelay;
    awake_ = delay.count() <= 0;
    wake_.stop();
    wake_.setInterval(delay);
    awaitingExpose_ = true;
  }

  void Exposed() {
    awaitingExpose_ = false;
    ClaimFocus(dialog_);
    if (!awake_) wake_.start();
  }

  bool InDialog(QObject* watched) const {
    return watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == &dialog_;
  }

  bool IsDefaultButton(QObject* watched) const {
    auto* button = qobject_cast<QPushButton*>(watched);
    return button && button->isDefault() && InDialog(button);
  }

  // Enter anywhere in the dialog, or what presses the default button that has the focus.
  bool Answers(QObject* watched, QKeyEvent* key) const {
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter: return InDialog(watched);
      case Qt::Key_Space:
      case Qt::Key_Select: return IsDefaultButton(watched);
      default: return false;
    }
  }

  QDialog& dialog_;
  bool scripted_;
  QTimer wake_;
  bool awake_ = true;
  bool awaitingExpose_ = false;
};

Waker* WakerOf(const QDialog& dialog) {
  return static_cast<Waker*>(dialog.findChild<QObject*>(QString::fromLatin1(Waker::kName), Qt::FindDirectChildrenOnly));
}

}  // namespace

void MakeUnasked(QDialog& dialog, bool scripted) {
  if (!WakerOf(dialog)) new Waker(dialog, scripted);
}

bool IsUnasked(const QDialog& dialog) { return WakerOf(dialog) != nullptr; }

bool IsAwake(const QDialog& dialog) {
  Waker* waker = WakerOf(dialog);
  return !waker || waker->awake();
}

void SetWakeDelayForTest(std::optional<std::chrono::milliseconds> delay) {
  testWakeDelayMs = delay ? delay->count() : -1;
}

}  // namespace platform::ui
