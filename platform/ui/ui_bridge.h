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
// A program with a main window names it as the dialogs' owner: each dialog is then modal to the
// window it opens over alone (one with no parent opens over the topmost open dialog, else over the
// owner), so the program's other top-level windows, the tray icon's among them, stay usable.
// Without an owner dialogs are modal to the whole application.
//
// Tests install a scripted answerer per dialog kind: it is given the dialog on the GUI thread once
// the dialog is shown, and drives it as a user would.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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
// (QDialog::finished's), or with no dialog when it could not be shown. It is modal to the
// application while it is open; scripted answerers and cancellation apply as to ExecDialog.
// Returns what closes the dialog as rejected (callable from any thread, any number of times).
using DialogFinished = std::function<void(QDialog* dialog, int result)>;
std::function<void()> OpenDialog(const std::string& kind, std::function<std::unique_ptr<QDialog>()> create,
                                 DialogFinished finished);

// The modal run of one dialog on the GUI thread, scripted answerer included; the dialog is
// rejected when the bridge is cancelled. Returns exec's result. For ExecDialog.
int ExecOnGuiThread(const std::string& kind, QDialog& dialog);

// The window dialogs open over; null for none. Called on the GUI thread.
void SetDialogOwner(QWidget* owner);

// A test's stand-in for the user of one kind of dialog; an empty function removes it.
using Answerer = std::function<void(QDialog& dialog)>;
void SetScriptedAnswerer(const std::string& kind, Answerer answerer);

// Cancels every waiting call and open dialog, and refuses new ones from now on. For the host's
// shutdown, before it waits for threads that may be waiting for a dialog. The bridge does this by
// itself when the Qt application is about to quit.
void CancelAllDialogs();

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
  bool ran = RunOnGuiThread([kind, create = std::move(create), collect = std::move(collect), result] {
    std::unique_ptr<QDialog> dialog = create();
    if (!dialog) return;
    int execResult = ExecOnGuiThread(kind, *dialog);
    *result = collect(*dialog, execResult);
  });
  if (!ran) return std::nullopt;
  return std::move(*result);
}

}  // namespace platform::ui
