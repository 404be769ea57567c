// The question about a page's origin on Qt's offscreen platform, put by CheckPeer as a page's
// upgrade request puts it and answered through the UI bridge.
#include "service/ui/origin_dialog.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

#include "platform/text.h"
#include "platform/ui/ui_bridge.h"
#include "service/peer_policy.h"
#include "service/ui/origin_prompt.h"
#include "tests/support/support.h"

using namespace service;

namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

struct Shown {
  QString question;
  QString boldPart;
  std::vector<OriginText::Line> lines;
  QRect textArea;    // the origin's widget, in the dialog
  QRect dialogArea;  // the dialog's own
  QRect screen;
  bool textVisible = false;
};

class OriginQuestionBox : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KETRAVO_HOME", (home_.path() / "data").c_str(), 1);
    InstallOriginPrompt();
  }
  void TearDown() override {
    platform::ui::SetScriptedAnswerer(kOriginQuestionKind, nullptr);
    SetOriginAsker(nullptr);
    ::unsetenv("KETRAVO_HOME");
  }

  // Asks about the origin; the user looks at the box and answers "拒绝".
  Shown Ask(const std::string& origin, const char* screenshot) {
    Shown shown;
    platform::ui::SetScriptedAnswerer(kOriginQuestionKind, [&](QDialog& dialog) {
      auto& box = static_cast<OriginQuestionDialog&>(dialog);
      OriginText* text = box.originText();
      shown = {box.question(), text->BoldPart(), text->Lines(), QRect(text->mapTo(&box, QPoint(0, 0)), text->size()),
               box.rect(), box.screen()->availableGeometry(), text->isVisible()};
      EXPECT_EQ(box.allowButton()->text(), QStringLiteral("允许"));
      EXPECT_EQ(box.denyButton()->text(), QStringLiteral("拒绝"));
      if (screenshot) {
        std::filesystem::path dir = std::filesystem::path(KETRAVO_BINARY_DIR) / "tests/artifacts";
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(box.grab().save(QString::fromStdString((dir / screenshot).string())));
      }
      box.denyButton()->click();
    });
    // As the server asks: without waiting, the answer coming back through the GUI thread's events.
    std::optional<OriginAnswer> answer;
    OriginAsker asker = CurrentOriginAsker();
    EXPECT_TRUE(asker);
    if (!asker) return shown;
    asker(OriginQuestion(origin), [&answer](OriginAnswer given) { answer = given; });
    QDeadlineTimer deadline(60000);
    while (!answer && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(answer, OriginAnswer::Deny) << origin;
    return shown;
  }

  testsupport::TempDir home_;
};

}  // namespace

TEST_F(OriginQuestionBox, TheWholeOriginIsOnScreenItsSiteInBold) {
  // A valid host name that starts like a bank's, and the longest a host name can be.
  const std::string lookalike = "https://www.bank.example.cn." + Repeat('a', 60) + "." + Repeat('b', 60) + "." +
                                Repeat('c', 50) + ".evil.example";
  const std::string longest = "https://" + Repeat('d', 63) + "." + Repeat('e', 63) + "." + Repeat('f', 63) + "." +
                              Repeat('g', 53) + ".example:65535";
  struct Case {
    std::string origin;
    const char* bold;
    const char* screenshot;
  } cases[] = {
      {lookalike, "evil.example", "origin_question_long.png"},
      {longest, "ggggggggggggggggggggggggggggggggggggggggggggggggggggg.example", "origin_question_longest.png"},
      {"http://127.0.0.1:26750", "127.0.0.1", "origin_question.png"},
      {"http://[::1]:8080", "[::1]", nullptr},
      {"https://bank.example.", "bank.example.", nullptr},
      {"http://localhost:3000", "localhost", nullptr},
      {"file://", "", nullptr},
  };
  ASSERT_EQ(longest.size() - std::string("https://:65535").size(), 253u);
  for (const Case& c : cases) {
    Shown shown = Ask(c.origin, c.screenshot);
    EXPECT_EQ(shown.question.toStdString(), platform::GbkToUtf8(OriginQuestion(c.origin))) << c.origin;
    EXPECT_EQ(shown.boldPart.toStdString(), c.bold) << c.origin;
    // Every character is laid out, line after line, and every line lies inside the widget, which
    // lies inside the dialog, which fits on the screen.
    ASSERT_FALSE(shown.lines.empty()) << c.origin;
    int next = 0;
    for (const OriginText::Line& line : shown.lines) {
      EXPECT_EQ(line.start, next) << c.origin;
      EXPECT_GT(line.length, 0) << c.origin;
      next = line.start + line.length;
      EXPECT_TRUE(QRectF(QPointF(0, 0), shown.textArea.size()).contains(line.rect)) << c.origin;
    }
    EXPECT_EQ(next, static_cast<int>(c.origin.size())) << c.origin;
    EXPECT_TRUE(shown.textVisible) << c.origin;
    EXPECT_TRUE(shown.dialogArea.contains(shown.textArea)) << c.origin;
    EXPECT_LE(shown.dialogArea.width(), shown.screen.width()) << c.origin;
    EXPECT_LE(shown.dialogArea.height(), shown.screen.height()) << c.origin;
  }
}
