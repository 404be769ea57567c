// A program that links libSablin.so and the UI bridge holds one bridge: the library's dialogs are
// seen by the program's scripted answerers and ended by the program's cancel.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <QDialog>

#include "platform/ui/ui_bridge.h"
#include "signing/sablin.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/support.h"

namespace {

// The library's certificate choice (all of the store's RSA certificates offered), on a thread of
// its own; its result, or nothing when it is still waiting after the deadline.
std::optional<int> ChooseOnAThread() {
  auto result = std::make_shared<std::atomic<int>>(1);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([result, done] {
    CertInfoRecord record{};
    *result = SetCertEx("", "", "", "", "", "", "RSA", &record);
    *done = true;
  }).detach();  // left behind, not joined, only when the test fails
  if (!testsupport::WaitUntil([&] { return done->load(); }, std::chrono::seconds(60))) return std::nullopt;
  return result->load();
}

}  // namespace

TEST(OneBridge, TheLibrarysDialogsGoThroughTheProgramsBridge) {
  platform::ui::ResetCancellationForTest();  // open again after a cancel that ran before here
  testsupport::TempDir home;
  testsupport::UseFixtureStores(home);
  ASSERT_EQ(SetCertChooseType(0), 0);  // always ask

  std::atomic<int> seen = 0;
  platform::ui::SetScriptedAnswerer("select-certificate", [&](QDialog& dialog) {
    ++seen;
    dialog.reject();
  });
  EXPECT_EQ(ChooseOnAThread(), std::optional<int>(-1));
  EXPECT_EQ(seen, 1);

  // Cancelled by the program: the library asks nobody.
  platform::ui::CancelAllDialogs();
  EXPECT_EQ(ChooseOnAThread(), std::optional<int>(-1));
  EXPECT_EQ(seen, 1);
  platform::ui::SetScriptedAnswerer("select-certificate", nullptr);
}
