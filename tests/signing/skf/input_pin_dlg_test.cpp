// The PIN dialog on Qt's offscreen platform, driven as a user would, and asked for from a thread
// that is not the GUI thread through the UI bridge.
#include "signing/skf/input_pin_dlg.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/text.h"
#include "platform/ui/ui_bridge.h"
#include "signing/skf/pin_prompt.h"

using platform::ui::RunOnGuiThread;
using platform::ui::SetScriptedAnswerer;
using sablin::skf::CInputPinDlg;

namespace {

// Each lookup is by object name, so renaming a widget in the dialog breaks these helpers, which
// then return null.
QLineEdit* Field(QDialog& d) { return d.findChild<QLineEdit*>(QStringLiteral("pin")); }
QPushButton* Ok(QDialog& d) { return d.findChild<QPushButton*>(QStringLiteral("ok")); }
QPushButton* Cancel(QDialog& d) { return d.findChild<QPushButton*>(QStringLiteral("cancel")); }

// Runs `test` on the GUI thread with a fresh dialog, shown.
void WithDialog(const std::function<void(CInputPinDlg&)>& test) {
  // The dialog is built, shown and destroyed inside the GUI-thread call. The assertion fails if
  // RunOnGuiThread reports false.
  ASSERT_TRUE(RunOnGuiThread([&] {
    CInputPinDlg dialog;
    dialog.show();
    test(dialog);
  }));
}

class PinDialog : public ::testing::Test {
 protected:
  // The answerer is global, so it is cleared after each test to keep a scripted answer from
  // reaching the next one.
  void TearDown() override { SetScriptedAnswerer(sablin::skf::kPinDialogKind, nullptr); }
};

}  // namespace

TEST_F(PinDialog, OkFromTheSixthCharacter) {
  WithDialog([](CInputPinDlg& d) {
    EXPECT_FALSE(Ok(d)->isEnabled());
    // Types 1 to 7: OK stays disabled through five characters and is enabled from the sixth. Two
    // backspaces then take the PIN to six characters, still enabled, and to five.
    for (int n = 1; n <= 7; ++n) {
      QTest::keyClick(Field(d), static_cast<char>('0' + n));
      EXPECT_EQ(Ok(d)->isEnabled(), n >= 6) << n;
    }
    QTest::keyClick(Field(d), Qt::Key_Backspace);
    EXPECT_TRUE(Ok(d)->isEnabled());
    QTest::keyClick(Field(d), Qt::Key_Backspace);
    EXPECT_FALSE(Ok(d)->isEnabled());  // back to five
  });
}

TEST_F(PinDialog, SixteenCharactersTypedOrPasted) {
  WithDialog([](CInputPinDlg& d) {
    // Seventeen characters are typed, but the 16-character limit keeps only the first sixteen.
    // Text inserted as a paste is cut the same way.
    QTest::keyClicks(Field(d), QStringLiteral("abcdefghijklmnopq"));
    EXPECT_EQ(Field(d)->text(), QStringLiteral("abcdefghijklmnop"));
    Field(d)->clear();
    Field(d)->insert(QStringLiteral("0123456789ABCDEFG"));  // as a paste inserts
    EXPECT_EQ(Field(d)->text(), QStringLiteral("0123456789ABCDEF"));
  });
}

TEST_F(PinDialog, OnlyTextTheCodePageHolds) {
  struct Case {
    QString text;
    bool ok;
  } cases[] = {
      {QStringLiteral(" 12 34 "), true},                      // spaces kept, no trimming
      {QStringLiteral("口令1234"), true},                     // CP936 holds it
      {QString::fromUtf8("1234567\xF0\x9F\x98\x80"), false},  // an emoji would become "?"
      {QString::fromUtf8("123456\xE2\x82\xA9"), false},       // so would the won sign
  };
  for (const Case& c : cases) {
    WithDialog([&](CInputPinDlg& d) {
      // setText alone must update the OK button, without any key events.
      Field(d)->setText(c.text);
      EXPECT_EQ(Ok(d)->isEnabled(), c.ok) << c.text.toStdString();
      // accept() is called even when OK is disabled. The dialog is expected to refuse it, leaving
      // the result Rejected.
      d.accept();
      EXPECT_EQ(d.result(), c.ok ? QDialog::Accepted : QDialog::Rejected) << c.text.toStdString();
      if (c.ok) {
        QByteArray utf8 = c.text.toUtf8();
        // Pin holds the text converted to GBK bytes, not UTF-8, and the field is emptied once the
        // dialog is accepted.
        EXPECT_EQ(d.Pin().view(), platform::Utf8ToGbk(std::string_view(utf8.constData(), utf8.size())));
        EXPECT_TRUE(Field(d)->text().isEmpty());  // not left in the field
      } else {
        EXPECT_TRUE(d.Pin().empty());
      }
    });
  }
}

TEST_F(PinDialog, LooksAsSpecified) {
  WithDialog([](CInputPinDlg& d) {
    EXPECT_EQ(d.windowTitle(), QStringLiteral("PIN码输入"));
    EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(d.isModal());
    EXPECT_EQ(Field(d)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Field(d)->maxLength(), 16);
    EXPECT_TRUE(Ok(d)->isDefault());
    auto labels = d.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("口令："));
    // Field right of the label, buttons below, OK left of cancel, all inside the dialog.
    EXPECT_LT(labels[0]->geometry().right(), Field(d)->geometry().left());
    EXPECT_LT(Field(d)->geometry().bottom(), Ok(d)->geometry().top());
    EXPECT_LT(Ok(d)->geometry().right(), Cancel(d)->geometry().left());
    EXPECT_TRUE(d.rect().contains(Cancel(d)->geometry()));
    // The label is white and crisp: unsmoothed text has pixels of the text colour itself.
    QImage image = d.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QRect label = labels[0]->geometry();
    int white = 0;
    for (int y = label.top(); y <= label.bottom(); ++y) {
      for (int x = label.left(); x <= label.right(); ++x) white += image.pixelColor(x, y) == QColor(Qt::white);
    }
    EXPECT_GT(white, 20) << "white pixels of \"口令：\"";
    // A PIN is typed so the saved screenshot shows masked input. The folder is created first
    // because the save fails without it.
    QTest::keyClicks(Field(d), QStringLiteral("123456"));
    std::filesystem::create_directories(KETRAVO_BINARY_DIR "/tests/artifacts");
    EXPECT_TRUE(d.grab().save(QStringLiteral(KETRAVO_BINARY_DIR "/tests/artifacts/input_pin_dlg.png")));
  });
}

TEST_F(PinDialog, EnterAcceptsOnlyASixCharacterPin) {
  std::atomic<int> shown = 0;
  // The answerer acts as the user on the dialog that AskForPin shows.
  SetScriptedAnswerer(sablin::skf::kPinDialogKind, [&shown](QDialog& d) {
    ++shown;
    QTest::keyClicks(Field(d), QStringLiteral("12345"));
    // With five characters, neither Return nor the keypad Enter does anything. Typing a sixth
    // character then lets Return accept.
    QTest::keyClick(Field(d), Qt::Key_Return);
    EXPECT_TRUE(d.isVisible());  // five characters: nothing happens
    QTest::keyClick(Field(d), Qt::Key_Enter);
    EXPECT_TRUE(d.isVisible());
    QTest::keyClick(Field(d), '6');
    QTest::keyClick(Field(d), Qt::Key_Return);
  });
  std::optional<platform::SecretString> pin = sablin::skf::AskForPin();
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->view(), "123456");
  // Shown once, so the ignored keys did not close and reopen the dialog.
  EXPECT_EQ(shown, 1);
}

TEST_F(PinDialog, EscapeCloseBoxAndCancelGiveNothing) {
  // Escape, the close box, and Cancel after a valid eight-character PIN must each make AskForPin
  // return no value.
  const std::function<void(QDialog&)> ways[] = {
      [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
      [](QDialog& d) { d.close(); },
      [](QDialog& d) {
        QTest::keyClicks(Field(d), QStringLiteral("12345678"));
        QTest::mouseClick(Cancel(d), Qt::LeftButton);
      },
  };
  for (const auto& way : ways) {
    SetScriptedAnswerer(sablin::skf::kPinDialogKind, way);
    EXPECT_EQ(sablin::skf::AskForPin(), std::nullopt);
  }
}

TEST_F(PinDialog, AskedFromAWorkerThreadThroughTheBridge) {
  std::thread::id answeredOn;
  SetScriptedAnswerer(sablin::skf::kPinDialogKind, [&answeredOn](QDialog& d) {
    answeredOn = std::this_thread::get_id();
    QTest::keyClicks(Field(d), QStringLiteral("87654321"));
    QTest::mouseClick(Ok(d), Qt::LeftButton);
  });
  std::optional<platform::SecretString> pin;
  std::thread::id workerId;
  // AskForPin is called off the GUI thread. The bridge runs the dialog on the GUI thread while the
  // worker blocks until it is answered.
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    pin = sablin::skf::AskForPin();
  });
  worker.join();
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->view(), "87654321");
  EXPECT_NE(answeredOn, workerId);  // the dialog ran on the GUI thread while the worker waited
}
