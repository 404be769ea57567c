// Dialog groups of the UI bridge: a host ends the dialogs of one piece of work (a request whose
// page has gone) while every other dialog goes on.
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include "platform/ui/ui_bridge.h"
#include "tests/support/support.h"

using namespace platform::ui;

namespace {

// Records every dialog of the kind "group" shown, and never answers.
class DialogGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    SetScriptedAnswerer("group", [this](QDialog& dialog) {
      std::lock_guard lock(mutex_);
      shown_.emplace_back(&dialog);
    });
  }
  void TearDown() override { SetScriptedAnswerer("group", nullptr); }

  static std::optional<int> Ask() {
    return ExecDialog<int>(
        "group", [] { return std::make_unique<QDialog>(); }, [](QDialog&, int r) { return r; });
  }
  size_t Shown() {
    std::lock_guard lock(mutex_);
    return shown_.size();
  }
  // Whether the n-th dialog shown is still on the screen (asked on the GUI thread).
  bool Open(size_t n) {
    bool open = false;
    EXPECT_TRUE(RunOnGuiThread([&] {
      std::lock_guard lock(mutex_);
      open = shown_.at(n) && shown_.at(n)->isVisible();
    }));
    return open;
  }
  void Accept(size_t n) {
    EXPECT_TRUE(RunOnGuiThread([&] {
      std::lock_guard lock(mutex_);
      if (shown_.at(n)) shown_.at(n)->accept();
    }));
  }

  std::mutex mutex_;
  std::vector<QPointer<QDialog>> shown_;
};

}  // namespace

TEST_F(DialogGroups, CancellingAGroupEndsItsDialogsAloneAndRefusesItsLaterOnes) {
  std::optional<int> gone = 0, later = 0, other = 0, ungrouped = 0;
  std::atomic<bool> cancelled{false}, returned{false};
  std::thread left([&] {
    DialogGroup group(7001);
    gone = Ask();
    testsupport::WaitUntil([&] { return cancelled.load(); });
    later = Ask();  // refused at once: never shown
    returned = true;
  });
  std::thread stays([&] {
    DialogGroup group(7002);
    other = Ask();
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Shown() == 2; }));
  std::thread plain([&] { ungrouped = Ask(); });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Shown() == 3; }));

  CancelDialogGroup(7001);
  cancelled = true;
  bool released = testsupport::WaitUntil([&] { return returned.load(); });
  EXPECT_TRUE(released) << "the group's caller still waits";
  if (!released) CancelAllDialogs();
  left.join();
  ResetCancellationForTest();
  EXPECT_EQ(gone, std::nullopt);
  EXPECT_EQ(later, std::nullopt);
  EXPECT_EQ(Shown(), 3u) << "a dialog of the cancelled group was shown";
  // The others are still on the screen and answer as usual.
  size_t open = 0;
  for (size_t n = 0; n < 3; ++n) open += Open(n);
  EXPECT_EQ(open, 2u);
  for (size_t n = 0; n < 3; ++n) Accept(n);
  stays.join();
  plain.join();
  EXPECT_EQ(other, QDialog::Accepted);
  EXPECT_EQ(ungrouped, QDialog::Accepted);
}

// A group cancelled before it asks anything shows nothing; cancelling a group that is not (or no
// longer) live leaves a later group of that id alone.
TEST_F(DialogGroups, CancellingBeforeAndAfterAGroupLives) {
  {
    DialogGroup group(7101);
    CancelDialogGroup(7101);
    EXPECT_EQ(Ask(), std::nullopt);
    EXPECT_EQ(Shown(), 0u);
  }
  CancelDialogGroup(7102);
  std::optional<int> result;
  std::thread asker([&] {
    DialogGroup group(7102);
    result = Ask();
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Shown() == 1; }));
  Accept(0);
  asker.join();
  EXPECT_EQ(result, QDialog::Accepted);
}

// A dialog the program opens on the GUI thread while a group's dialog is open (from the window or
// the tray, which stay usable beside it) is the program's: ending the group leaves it open.
TEST_F(DialogGroups, TheProgramsOwnDialogBesideAGroupsIsNotTheGroups) {
  std::atomic<int> own{-1};
  QPointer<QDialog> ownDialog;  // GUI thread only
  std::atomic<bool> ownShown{false};
  SetScriptedAnswerer("own", [&](QDialog& dialog) {
    ownDialog = &dialog;
    ownShown = true;
  });
  std::optional<int> grouped = 0;
  std::thread asker([&] {
    DialogGroup group(7201);
    grouped = Ask();
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Shown() == 1; }));
  ASSERT_TRUE(RunOnGuiThread([&] {
    QTimer::singleShot(0, QCoreApplication::instance(), [&] {
      own = ExecDialog<int>(
                "own", [] { return std::make_unique<QDialog>(); }, [](QDialog&, int r) { return r; })
                .value_or(-2);
    });
  }));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return ownShown.load(); }));
  CancelDialogGroup(7201);
  asker.join();
  EXPECT_EQ(grouped, std::nullopt);
  bool open = false;
  ASSERT_TRUE(RunOnGuiThread([&] { open = ownDialog && ownDialog->isVisible(); }));
  EXPECT_TRUE(open) << "the program's dialog was taken for the group's";
  ASSERT_TRUE(RunOnGuiThread([&] {
    if (ownDialog) ownDialog->accept();
  }));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return own.load() != -1; }));
  EXPECT_EQ(own.load(), QDialog::Accepted);
  SetScriptedAnswerer("own", nullptr);
}
