// The PIN dialogs driven as a user drives them.
#include "manager/certpages/pin_dialogs.h"

#include <QLineEdit>

#include "manager/look/look.h"
#include "tests/manager/certpages/page_test_support.h"
#include "tests/manager/gui_support.h"

using ketravo::ChangePinDialog;
using ketravo::VerifyPinDialog;
using namespace pagetest;

namespace {

// Opens the dialog with open() rather than exec(), so control comes straight back and the test can
// type into the dialog; a failed ASSERT here returns only from Show, not from the calling test.
template <typename Dialog>
void Show(Dialog& dialog) {
  dialog.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
}

}  // namespace

// Each case types the old PIN, the new PIN and the confirmation. The cases fix the order of the
// checks: length (of both new and confirmation) comes first, then the match, then sameness, with
// the empty old PIN checked after the length. Length counts CP936 bytes: 中文12 is 2+2+1+1 = 6 and
// passes, 中文1 is 5 and 中文中文1 is 9, both refused. A character with no CP936 form gets its own
// message, in the old PIN as in the new.
TEST(ChangePinDialog, ChecksInOrderAndStaysOpenOnAFailure) {
  struct Case {
    const char *oldPin, *newPin, *confirmation;
    const char* message;  // empty: accepted
  } cases[] = {
      {"123456", "12345", "12345", "密码长度必须为6-8位！"},
      {"123456", "123456789", "123456789", "密码长度必须为6-8位！"},
      {"123456", "654321", "65432", "密码长度必须为6-8位！"},
      {"", "12345", "", "密码长度必须为6-8位！"},  // the length comes first
      {"x", "1234567", "1234568", "两次输入的新密码不相同！"},
      {"123456", "123456", "123456", "输入的新密码和旧密码相同！"},
      {"", "123456", "123456", "请输入旧密码！"},  // never an empty PIN to the key
      {"x", "中文12", "中文12", ""},               // CP936: six bytes
      {"x", "中文1", "中文1", "密码长度必须为6-8位！"},
      {"x", "中文中文1", "中文中文1", "密码长度必须为6-8位！"},
      {"x", "12345😀", "12345😀", "密码中含有无法使用的字符！"},
      {"旧😀", "123456", "123456", "密码中含有无法使用的字符！"},
      {"x", "12345678", "12345678", ""},
      {"x", "123456", "123456", ""},
  };
  for (const Case& c : cases) {
    // Names the failing case by its three inputs, since the loop body is shared.
    SCOPED_TRACE(std::string(c.oldPin) + " / " + c.newPin + " / " + c.confirmation);
    // A fresh dialog per case, so no earlier result or message carries over.
    ChangePinDialog dialog;
    Show(dialog);
    // The outcome is read straight after typing, so TypeInto in this form has to end by submitting
    // the dialog.
    TypeInto(dialog, {{"oldPin", Utf8(c.oldPin)}, {"newPin", Utf8(c.newPin)}, {"confirmPin", Utf8(c.confirmation)}});
    bool accepted = *c.message == '\0';
    EXPECT_EQ(dialog.isVisible(), !accepted);
    // A dialog still open keeps result 0, the value QDialog::Rejected also has; only an accepted
    // one reports Accepted.
    EXPECT_EQ(dialog.result(), accepted ? QDialog::Accepted : 0);
    // On acceptance the message line must also be empty.
    EXPECT_EQ(Message(dialog), Utf8(c.message));
    if (accepted) {
      EXPECT_EQ(dialog.oldPin(), Utf8(c.oldPin));
      EXPECT_EQ(dialog.newPin(), Utf8(c.newPin));
    } else {
      // A refused entry keeps the typed text in the field, so it can be corrected rather than
      // retyped.
      EXPECT_EQ(Child<QLineEdit>(dialog, "newPin")->text(), Utf8(c.newPin)) << "kept as typed";
    }
  }
}

TEST(ChangePinDialog, EnterIsOkAndEscapeCancels) {
  ChangePinDialog dialog;
  Show(dialog);
  // With false as its last argument, TypeInto leaves the dialog unaccepted, and the result stays
  // Rejected.
  TypeInto(dialog, {{"oldPin", "111111"}, {"newPin", "222222"}, {"confirmPin", "222222"}}, false);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  ChangePinDialog again;
  Show(again);
  // setText sends no key events, so the single Return below is what submits.
  for (auto [name, text] : {std::pair{"oldPin", "111111"}, {"newPin", "222222"}, {"confirmPin", "222222"}}) {
    Child<QLineEdit>(again, name)->setText(text);
  }
  // Return in the last field has to reach the dialog's OK, with all three fields valid.
  QTest::keyClick(Child<QLineEdit>(again, "confirmPin"), Qt::Key_Return);
  EXPECT_EQ(again.result(), QDialog::Accepted);
}

// OK stays disabled while the PIN is empty, and Return then leaves the dialog open; one typed
// character enables it.
TEST(VerifyPinDialog, NoEmptyPinGoesOut) {
  VerifyPinDialog dialog;
  Show(dialog);
  auto* ok = Child<QPushButton>(dialog, "ok");
  auto* pin = Child<QLineEdit>(dialog, "pin");
  EXPECT_FALSE(ok->isEnabled());
  QTest::keyClick(pin, Qt::Key_Return);  // Enter on an empty PIN does nothing
  EXPECT_TRUE(dialog.isVisible());
  QTest::keyClicks(pin, "1234");
  EXPECT_TRUE(ok->isEnabled());
  QTest::keyClick(pin, Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.pin(), "1234");

  VerifyPinDialog cancelled;
  Show(cancelled);
  QTest::keyClicks(Child<QLineEdit>(cancelled, "pin"), "1234");
  // Escape rejects even with a PIN typed.
  QTest::keyClick(&cancelled, Qt::Key_Escape);
  EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

TEST(PinDialogs, HideWhatIsTypedAndShowTheLook) {
  VerifyPinDialog verify;
  ChangePinDialog change;
  for (QDialog* dialog : {static_cast<QDialog*>(&verify), static_cast<QDialog*>(&change)}) {
    Show(*dialog);
    // Every line edit of both dialogs must echo as a password.
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  }
  EXPECT_EQ(verify.windowTitle(), Utf8("密码校验"));
  // Sizes are given through look::Pixels, so the check follows the same scaling the dialog uses.
  EXPECT_EQ(verify.size(), ketravo::look::Pixels(203, 79));
  EXPECT_EQ(change.windowTitle(), Utf8("密码修改"));
  EXPECT_EQ(change.size(), ketravo::look::Pixels(237, 125));
  Child<QLineEdit>(verify, "pin")->setText("1234");
  // Lengths of one byte fail the length check, so the change dialog's message line gets text to be
  // coloured.
  TypeInto(change, {{"oldPin", "1"}, {"newPin", "2"}, {"confirmPin", "3"}});
  // Without text in the message line the white-pixel check on its label would fail for the wrong
  // reason.
  ASSERT_NE(Message(change), "");
  // Page blue, and every static text white, the change dialog's message line too.
  for (QDialog* dialog : {static_cast<QDialog*>(&verify), static_cast<QDialog*>(&change)}) {
    QImage image = guitest::Grab(*dialog);
    // Pixel (3, 3) lies in the page background, away from any child widget.
    EXPECT_EQ(image.pixelColor(3, 3), ketravo::look::PageBlue());
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
      // Checks the rendered text, not only the palette: some white must be drawn inside each
      // label's rectangle.
      EXPECT_TRUE(guitest::HasPixel(image, label->geometry(), Qt::white)) << label->text().toStdString();
    }
  }
  guitest::SaveScreenshot(verify, "verify_pin_dialog");
  guitest::SaveScreenshot(change, "change_pin_dialog");
}
