#pragma once
// The UI bridge: every dialog of the library runs on the GUI thread, whichever thread asks for it.
//
// A call from another thread posts the work to the GUI thread and waits until it is done. When
// the process has no Qt application (a caller that is no Qt program), the bridge starts one on a
// GUI thread of its own, provided a display is there. When the application closes, or the host
// calls CancelAllDialogs, every waiting call returns as cancelled and open dialogs are rejected,
// so that a host that waits for its worker threads at exit never waits for a dialog. At the
// process's exit the bridge's own application ends on its own GUI thread, with its objects, before
// the process's static objects go.
//
// A program with a main window names it as the dialogs' owner. The dialogs that other threads ask
// for (the library's, for the requests it serves) are then modal to nothing of the program's: its
// window, pages and tray stay usable beside them, as beside a dialog of another program. A dialog
// that the GUI thread asks for is modal to the window it opens over alone (one with no parent opens
// over the topmost open modal dialog, else over the owner), so the program's other top-level
// windows, the tray icon's among them, stay usable. Without an owner dialogs are modal to the
// whole application.
//
// Tests install a scripted answerer per dialog kind: it is given the dialog on the GUI thread once
// the dialog is shown, and drives it as a user would.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace platform::ui {

// Whether a Qt application could show windows here: a platform named by QT_QPA_PLATFORM, a
// Wayland display, or an X display that accepts a connection. Qt ends the process when its
// platform cannot start, so this is asked before a QApplication is made.
bool DisplayAvailable();

// Runs `task` on the GUI thread. True when it ran to its end; false when no GUI can be had (no
// display; a Qt application without widgets) or the bridge was cancelled before or while it ran.
// A task that is cancelled while it runs goes on to its end on the GUI thread after the caller has
// returned: it must own what it uses (capture by value).
bool RunOnGuiThread(std::function<void()> task);

// Shows a dialog modally on the GUI thread: `create` makes it there, `collect` reads the result
// from it after it closed (`execResult` is QDialog::Accepted or QDialog::Rejected). Nothing when
// the dialog could not be shown or was cancelled.
template <typename Result>
std::optional<Result> ExecDialog(const std::string& kind, std::function<std::unique_ptr<QDialog>()> create,
                                 std::function<Result(QDialog& dialog, int execResult)> collect);

// Shows a dialog on the GUI thread without waiting for it (from any thread): `create` makes it
// there, and `finished` is called there once it has closed, with the dialog and its result
// (QDialog::finished's), or with no dialog when it could not be shown. It opens beside the owner's
// window, or modal to the application when there is no owner; scripted answerers and cancellation
// apply as to ExecDialog.
// Returns what closes the dialog as rejected (callable from any thread, any number of times).
using DialogFinished = std::function<void(QDialog* dialog, int result)>;
std::function<void()> OpenDialog(const std::string& kind, std::function<std::unique_ptr<QDialog>()> create,
                                 DialogFinished finished);

// For a lock that a thread showing a dialog may hold: on the GUI thread of the process's Qt
// application, runs the thread's events (the dialogs other threads wait for among them) until
// `taken()` is true, asking it again after WakeGuiThreadWaiting. False at once, without asking, on
// any other thread.
bool WaitOnGuiThread(const std::function<bool()>& taken);

// Has a WaitOnGuiThread ask again (the lock was released). From any thread; cheap when none waits.
void WakeGuiThreadWaiting();

// For ExecDialog: shows the dialog `create` makes on the GUI thread and has `collect` read it there
// once it has closed. Called from another thread, the dialog runs without a loop of its own on the
// GUI thread, so that an event handler there that waits (for the library lock) never holds it open.
// False when no GUI can be had or the bridge was cancelled.
bool RunDialog(const std::string& kind, std::function<std::unique_ptr<QDialog>()> create,
               std::function<void(QDialog& dialog, int execResult)> collect);

// The modal run of one dialog on the GUI thread, scripted answerer included; the dialog is
// rejected when the bridge is cancelled. Returns exec's result.
int ExecOnGuiThread(const std::string& kind, QDialog& dialog);

// The window dialogs open over; null for none. Called on the GUI thread.
void SetDialogOwner(QWidget* owner);

// The dialogs open beside the owner's window, oldest first. Called on the GUI thread.
std::vector<QDialog*> DialogsBesideOwner();

// A test's stand-in for the user of one kind of dialog; an empty function removes it.
using Answerer = std::function<void(QDialog& dialog)>;
void SetScriptedAnswerer(const std::string& kind, Answerer answerer);

// Cancels every waiting call and open dialog, and refuses new ones from now on. For the host's
// shutdown, before it waits for threads that may be waiting for a dialog. The bridge does this by
// itself when the Qt application is about to quit.
void CancelAllDialogs();

// Cancels as CancelAllDialogs does and ends the bridge's own GUI thread, if it started one, with its
// Qt objects, on that thread. For a host's end before it returns from main: at exit Qt's own static
// objects, some made by the dialogs, may go before the bridge could end that thread.
void EndOwnGuiThread();

// Test hook: accept dialogs again after CancelAllDialogs.
void ResetCancellationForTest();

// The dialogs asked for on this thread while a group lives are the group's (the host's name for
// one piece of work, say a request it serves; ids are the host's, unique among live groups).
// Groups nest; a dialog belongs to the innermost.
class DialogGroup {
 public:
  explicit DialogGroup(uint64_t id);
  ~DialogGroup();
  DialogGroup(const DialogGroup&) = delete;
  DialogGroup& operator=(const DialogGroup&) = delete;

 private:
  uint64_t id_;
  uint64_t outer_;
};

// Ends the dialogs of a live group as their cancel button would (from any thread): its waiting
// calls return as cancelled, its open dialogs are rejected, and those it asks for later are
// refused. Other dialogs go on. Nothing when no group has the id.
void CancelDialogGroup(uint64_t id);

template <typename Result>
std::optional<Result> ExecDialog(const std::string& kind, std::function<std::unique_ptr<QDialog>()> create,
                                 std::function<Result(QDialog& dialog, int execResult)> collect) {
  auto result = std::make_shared<std::optional<Result>>();
  bool ran =
      RunDialog(kind, std::move(create), [collect = std::move(collect), result](QDialog& dialog, int execResult) {
        *result = collect(dialog, execResult);
      });
  if (!ran) return std::nullopt;
  return std::move(*result);
}

}  // namespace platform::ui
