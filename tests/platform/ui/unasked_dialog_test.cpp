// The library's dialogs that a request opens come up unasked: Enter and the default button wake
// only after the wake delay. The bridge runs its own application here, so the test's thread asks
// as a request's thread does.
#include "platform/ui/unasked_dialog.h"

#include <map>

#include <gtest/gtest.h>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/ui/ui_bridge.h"

using namespace platform::ui;
using namespace std::chrono_literals;

namespace {

// A PIN-like dialog: a field with the focus and a default button that accepts.
std::unique_ptr<QDialog> MakeDialog(QWidget* parent = nullptr) {
  auto dialog = std::make_unique<QDialog>(parent);
  auto* field = new QLineEdit(dialog.get());
  field->setObjectName(QStringLiteral("field"));
  auto* ok = new QPushButton(QStringLiteral("确定"), dialog.get());
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  ok->move(0, 40);
  QObject::connect(ok, &QPushButton::clicked, dialog.get(), &QDialog::accept);
  field->setFocus();
  return dialog;
}

std::optional<int> Exec(const std::string& kind, QWidget* parent = nullptr) {
  return ExecDialog<int>(
      kind, [parent] { return MakeDialog(parent); }, [](QDialog&, int result) { return result; });
}

class UnaskedDialog : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* kind : {"request", "over", "own"}) SetScriptedAnswerer(kind, nullptr);
    SetWakeDelayForTest(std::nullopt);
  }
};

}  // namespace

TEST_F(UnaskedDialog, ARequestsDialogAndThoseOverItAreUnaskedTheGuiThreadsOwnAreNot) {
  std::map<std::string, bool> unasked;
  SetScriptedAnswerer("own", [&](QDialog& dialog) {
    unasked["own"] = IsUnasked(dialog);
    dialog.accept();
  });
  SetScriptedAnswerer("over", [&](QDialog& dialog) {
    unasked["over"] = IsUnasked(dialog);
    dialog.accept();
  });
  SetScriptedAnswerer("request", [&](QDialog& dialog) {
    unasked["request"] = IsUnasked(dialog);
    Exec("over", &dialog);  // as the viewer opens over the certificate choice
    Exec("own");            // the GUI thread's own, over nothing of the request's
    dialog.accept();
  });
  EXPECT_EQ(Exec("request"), QDialog::Accepted);
  EXPECT_EQ(unasked, (std::map<std::string, bool>{{"request", true}, {"over", true}, {"own", false}}));
}

TEST_F(UnaskedDialog, EnterAndTheDefaultButtonActOnlyOnceAwake) {
  // Asleep for as long as the test runs: neither Enter in the field nor a click on 确定 (nor a
  // space on it) accepts; typing goes on and Escape still cancels.
  SetWakeDelayForTest(1h);
  bool asleep = false;
  QString typed;
  SetScriptedAnswerer("request", [&](QDialog& dialog) {
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("field"));
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("ok"));
    QTest::keyClicks(field, QStringLiteral("12345678"));
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Enter);
    QTest::mouseClick(ok, Qt::LeftButton);
    QTest::keyClick(ok, Qt::Key_Space);
    asleep = !IsAwake(dialog) && dialog.isVisible();
    typed = field->text();
    QTest::keyClick(field, Qt::Key_Escape);
  });
  EXPECT_EQ(Exec("request"), QDialog::Rejected);
  EXPECT_TRUE(asleep);
  EXPECT_EQ(typed, QStringLiteral("12345678"));

  // Awake once it has been exposed for the delay: Enter accepts.
  SetWakeDelayForTest(20ms);
  bool woke = false;
  SetScriptedAnswerer("request", [&](QDialog& dialog) {
    woke = QTest::qWaitFor([&] { return IsAwake(dialog); }, 60000);
    QTest::keyClick(dialog.findChild<QLineEdit*>(QStringLiteral("field")), Qt::Key_Return);
  });
  EXPECT_EQ(Exec("request"), QDialog::Accepted);
  EXPECT_TRUE(woke);

  // A click on the button once awake accepts.
  SetScriptedAnswerer("request", [&](QDialog& dialog) {
    woke = QTest::qWaitFor([&] { return IsAwake(dialog); }, 60000);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
  });
  EXPECT_EQ(Exec("request"), QDialog::Accepted);
  EXPECT_TRUE(woke);
}
