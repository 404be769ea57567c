#pragma once
// A dialog that comes up unasked, in answer to a request a page made while the user's keyboard is
// with another program (the browser): it takes the keyboard once it is on the screen, and its
// default button and Enter act only once it has been on the screen for the wake delay, so that a
// key or click meant for another window neither answers it nor passes to the window behind it.
#include <chrono>
#include <optional>

class QDialog;

namespace platform::ui {

inline constexpr std::chrono::milliseconds kWakeDelay{1000};

// Makes `dialog` unasked: each time it is shown, it claims the keyboard from the window manager
// once it is exposed (on X11), and wakes the wake delay later. A dialog a test's scripted answerer
// drives (`scripted`) is awake when shown, unless the test set a wake delay. Called before it is
// shown.
void MakeUnasked(QDialog& dialog, bool scripted = false);

// Whether `dialog` is unasked, and whether it is awake (true for a dialog that is not unasked).
bool IsUnasked(const QDialog& dialog);
bool IsAwake(const QDialog& dialog);

// Test hook: the wake delay of the unasked dialogs shown from now on, scripted or not (zero: awake
// when shown); nothing for the usual delays again.
void SetWakeDelayForTest(std::optional<std::chrono::milliseconds> delay);

}  // namespace platform::ui
