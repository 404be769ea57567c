// The question about a page's origin on Qt's offscreen platform, put by CheckPeer as a page's
// upgrade request puts it and answered through the UI bridge.
#include "service/ui/origin_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "platform/text.h"
#include "platform/ui/screen_text.h"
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
    InstallOriginPrompt(std::chrono::milliseconds(0));  // the answerer clicks at once
  }
  void TearDown() override {
    platform::ui::SetScriptedAnswerer(kOriginQuestionKind, nullptr);
    SetOriginAsker(nullptr);
    ::unsetenv("KETRAVO_HOME");
  }

  // Asks about the origin; the user looks at the box (and `look` at it too) and answers "拒绝".
  Shown Ask(const std::string& origin, const char* screenshot,
            std::function<void(OriginQuestionDialog&)> look = nullptr) {
    Shown shown;
    platform::ui::SetScriptedAnswerer(kOriginQuestionKind, [&](QDialog& dialog) {
      auto& box = static_cast<OriginQuestionDialog&>(dialog);
      OriginText* text = box.originText();
      shown = {box.question(),   text->BoldPart(),
               text->Lines(),    QRect(text->mapTo(&box, QPoint(0, 0)), text->size()),
               box.rect(),       box.screen()->availableGeometry(),
               text->isVisible()};
      EXPECT_EQ(box.allowButton()->text(), QStringLiteral("允许"));
      EXPECT_EQ(box.denyButton()->text(), QStringLiteral("拒绝"));
      if (screenshot) {
        std::filesystem::path dir = std::filesystem::path(KETRAVO_BINARY_DIR) / "tests/artifacts";
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(box.grab().save(QString::fromStdString((dir / screenshot).string())));
      }
      if (look) look(box);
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
      // The site, not the last two labels.
      {"https://www.icbc.com.cn", "icbc.com.cn", "origin_question_site.png"},
      {"https://www.icbc-bank.com.cn", "icbc-bank.com.cn", nullptr},
      {"https://WWW.Beijing.GOV.cn", "Beijing.GOV.cn", nullptr},
      {"https://a.b.example.org.cn:8443", "example.org.cn", nullptr},
      {"https://login.example.co.uk", "example.co.uk", nullptr},
      // A site that would straddle the end of the first line moves whole to the next.
      {"https://" + Repeat('w', 40) + ".icbc-bank.com.cn", "icbc-bank.com.cn", "origin_question_site_wrapped.png"},
      {"https://" + Repeat('w', 45) + ".icbc.com.cn:443", "icbc.com.cn", nullptr},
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
    // The bold part is never broken but where it is longer than a line, and there after a dot.
    const int boldStart = static_cast<int>(c.origin.rfind(c.bold)),
              boldEnd = boldStart + static_cast<int>(strlen(c.bold));
    const int widest = std::max_element(shown.lines.begin(), shown.lines.end(), [](const auto& a, const auto& b) {
                         return a.length < b.length;
                       })->length;
    for (const OriginText::Line& line : shown.lines) {
      int end = line.start + line.length;
      if (end <= boldStart || end >= boldEnd) continue;
      EXPECT_GT(boldEnd - boldStart, widest) << c.origin << ": broken at " << end;
      EXPECT_EQ(c.origin[end - 1], '.') << c.origin << ": broken at " << end;
    }
  }
}

// The origin is drawn in a monospaced face with a true bold, and no letter or digit of it is a
// filled blob. A glyph's ink box is the smallest box holding its dark pixels (darker than halfway
// between the text and the background). A letter is strokes around counters: at this size
// DejaVu Sans Mono Bold inks at most about 70% of its ink box ("m", "w"), while a letter filled
// in by a synthesised bold over an unsmoothed face inks all of it. A glyph over 85%, or one at
// least 4 px each way without a light pixel inside the border of its ink box, is a blob.
TEST_F(OriginQuestionBox, TheOriginIsDrawnLegibly) {
  std::string label = "rnmwl1i0ow";  // look-alikes side by side, "m" and "w" the widest inks
  auto labelOf = [&](size_t n) {
    std::string text;
    while (text.size() < n) text += label;
    return text.substr(0, n);
  };
  const std::string host = labelOf(63) + "." + labelOf(63) + "." + labelOf(63) + "." + labelOf(50) + ".example";
  ASSERT_EQ(host.size(), 250u);
  struct Case {
    std::string origin;
    const char* screenshot;
  } cases[] = {
      {"http://login.rnicrosoft-mwm.example:36820", "origin_question_lookalike.png"},
      {"https://" + host, "origin_question_250.png"},
  };
  constexpr double kMaxInk = 0.85;
  constexpr int kMinBlob = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    double mostInk = 0;
    Ask(c.origin, c.screenshot, [&](OriginQuestionDialog& box) {
      OriginText* text = box.originText();
      // The faces: DejaVu Sans Mono throughout, its own bold face for the site.
      const QString origin = QString::fromStdString(c.origin);
      const int boldStart = origin.lastIndexOf(text->BoldPart());
      for (const QGlyphRun& run : text->Layout().glyphRuns()) {
        EXPECT_EQ(run.rawFont().familyName(), QStringLiteral("DejaVu Sans Mono"));
      }
      for (const QGlyphRun& run : text->Layout().glyphRuns(boldStart, text->BoldPart().size())) {
        EXPECT_EQ(run.rawFont().styleName(), QStringLiteral("Bold"));
      }
      QImage image = box.grab().toImage();
      const QPoint at = text->mapTo(&box, QPoint(0, 0));
      const int dark = (qGray(box.palette().color(QPalette::WindowText).rgb()) +
                        qGray(box.palette().color(QPalette::Window).rgb())) /
                       2;
      auto isDark = [&](int x, int y) { return qGray(image.pixel(x, y)) < dark; };
      for (int i = 0; i < origin.size(); ++i) {
        if (!origin[i].isLetterOrNumber()) continue;
        QRect cell = text->CharacterBox(i).toAlignedRect().translated(at).intersected(image.rect());
        QRect ink;
        int inked = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
          for (int x = cell.left(); x <= cell.right(); ++x)
            if (isDark(x, y)) {
              ink |= QRect(x, y, 1, 1);
              ++inked;
            }
        ASSERT_FALSE(ink.isEmpty()) << "no ink for character " << i;
        double share = double(inked) / (ink.width() * ink.height());
        mostInk = std::max(mostInk, share);
        EXPECT_LT(share, kMaxInk) << "character " << i << " '" << origin[i].toLatin1() << "'";
        if (ink.width() < kMinBlob || ink.height() < kMinBlob) continue;
        bool lightInside = false;
        for (int y = ink.top() + 1; y < ink.bottom() && !lightInside; ++y)
          for (int x = ink.left() + 1; x < ink.right() && !lightInside; ++x) lightInside = !isDark(x, y);
        EXPECT_TRUE(lightInside) << "character " << i << " '" << origin[i].toLatin1() << "'";
      }
    });
    RecordProperty("most_ink_" + std::to_string(c.origin.size()), std::to_string(mostInk));
    std::printf("most inked glyph of %zu characters: %.2f of its ink box\n", c.origin.size(), mostInk);
  }
}

namespace {

// The dialog as the user meets it, on the GUI thread: shown over a window of its own and
// activated (the user clicked it), its answer noted.
class ShownQuestion {
 public:
  explicit ShownQuestion(std::chrono::milliseconds armingDelay, bool activate = true)
      : box_(platform::ui::FromGbk(OriginQuestion("https://page.example")), QStringLiteral("https://page.example"),
             armingDelay) {
    QObject::connect(&box_, &QDialog::finished, [this](int result) { answer_ = result; });
    box_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&box_, kWaitMs));
    if (!activate) return;
    box_.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&box_, kWaitMs));
  }
  OriginQuestionDialog& box() { return box_; }
  std::optional<int> answer() const { return answer_; }
  bool WaitArmed() {
    return QTest::qWaitFor([&] { return box_.armed(); }, kWaitMs);
  }

  // Input through the window system, as the platform delivers it.
  void Key(Qt::Key key) { QTest::keyClick(box_.windowHandle(), key); }
  QPoint Centre(QWidget* widget) { return widget->mapTo(&box_, widget->rect().center()); }
  void MoveTo(QWidget* widget) { QTest::mouseMove(box_.windowHandle(), Centre(widget)); }
  // A click where the pointer is.
  void ClickHere(QWidget* widget) { QTest::mouseClick(box_.windowHandle(), Qt::LeftButton, {}, Centre(widget)); }
  // The user's way: from the origin's text onto the button, and a click.
  void Click(QPushButton* button) {
    MoveTo(box_.originText());
    MoveTo(button);
    ClickHere(button);
  }
  // A click into the question, away from its buttons.
  void ClickInto() {
    MoveTo(box_.originText());
    ClickHere(box_.originText());
  }
  void CloseBox() { box_.windowHandle()->close(); }

  static constexpr int kWaitMs = 60000;

 private:
  OriginQuestionDialog box_;
  std::optional<int> answer_;
};

// Runs `body` on the GUI thread, where the widgets live.
void OnGuiThread(std::function<void()> body) { ASSERT_TRUE(platform::ui::RunOnGuiThread(std::move(body))); }

using Act = std::function<void(ShownQuestion&)>;
const Act kClickAllow = [](ShownQuestion& q) { q.Click(q.box().allowButton()); };
const Act kClickDeny = [](ShownQuestion& q) { q.Click(q.box().denyButton()); };
Act Keys(std::vector<Qt::Key> keys) {
  return [keys](ShownQuestion& q) {
    for (Qt::Key key : keys) q.Key(key);
  };
}
// The user clicks into the question, then types.
Act ClickIntoAndType(std::vector<Qt::Key> keys) {
  return [keys](ShownQuestion& q) {
    q.ClickInto();
    Keys(keys)(q);
  };
}

// Another window takes the keyboard, and the window manager hands it back to the question.
void FocusAwayAndBack(ShownQuestion& q) {
  QWidget other;
  other.show();
  other.activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&other, ShownQuestion::kWaitMs));
  q.box().activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&q.box(), ShownQuestion::kWaitMs));
}

constexpr std::chrono::hours kForever(1);

}  // namespace

// Before its buttons wake, no key and no click answers the question, not even "not now"; the
// buttons show that they sleep.
TEST(OriginQuestionArming, BeforeTheButtonsWakeNothingAnswers) {
  struct Case {
    const char* name;
    Act act;
  } cases[] = {
      {"click 允许", kClickAllow},
      {"click 拒绝", kClickDeny},
      {"double click 允许",
       [](ShownQuestion& q) {
         kClickAllow(q);
         q.ClickHere(q.box().allowButton());
       }},
      {"Enter", ClickIntoAndType({Qt::Key_Return})},
      {"Space", ClickIntoAndType({Qt::Key_Space})},
      {"Esc", ClickIntoAndType({Qt::Key_Escape})},
      {"Tab, Space", ClickIntoAndType({Qt::Key_Tab, Qt::Key_Space})},
      {"close box", [](ShownQuestion& q) { q.CloseBox(); }},
  };
  OnGuiThread([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ShownQuestion question(kForever);
      if (&c == &cases[0]) {
        std::filesystem::path shot =
            std::filesystem::path(KETRAVO_BINARY_DIR) / "tests/artifacts/origin_question_asleep.png";
        EXPECT_TRUE(question.box().grab().save(QString::fromStdString(shot.string())));
      }
      EXPECT_FALSE(question.box().armed());
      EXPECT_FALSE(question.box().allowButton()->isEnabled());
      EXPECT_FALSE(question.box().denyButton()->isEnabled());
      c.act(question);
      QCoreApplication::processEvents();
      EXPECT_EQ(question.answer(), std::nullopt);
      EXPECT_TRUE(question.box().isVisible());
    }
  });
}

// Once awake, only the buttons themselves answer, each to a click aimed at it or to its own key
// once the user clicked into the question: no key gives "允许" by default (there is no default
// button, the focus wakes on "拒绝", arrows move nothing), no key counts before the user clicked
// into the question since it got the keyboard, and Esc and the close box mean "not now".
TEST(OriginQuestionArming, AwakeOnlyTheButtonsAnswer) {
  struct Case {
    const char* name;
    Act act;
    std::optional<int> answer;
  } cases[] = {
      {"click 允许", kClickAllow, OriginQuestionDialog::kAllowed},
      {"click 拒绝", kClickDeny, OriginQuestionDialog::kDenied},
      {"Enter", ClickIntoAndType({Qt::Key_Return}), std::nullopt},
      {"keypad Enter", ClickIntoAndType({Qt::Key_Enter}), std::nullopt},
      {"Tab", ClickIntoAndType({Qt::Key_Tab}), std::nullopt},
      {"Space: 拒绝 holds the focus", ClickIntoAndType({Qt::Key_Space}), OriginQuestionDialog::kDenied},
      {"arrows, Space: the focus stays on 拒绝",
       ClickIntoAndType({Qt::Key_Down, Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Space}),
       OriginQuestionDialog::kDenied},
      {"Tab to 允许, Space", ClickIntoAndType({Qt::Key_Tab, Qt::Key_Space}), OriginQuestionDialog::kAllowed},
      {"Esc", ClickIntoAndType({Qt::Key_Escape}), QDialog::Rejected},
      {"close box", [](ShownQuestion& q) { q.CloseBox(); }, QDialog::Rejected},
      {"Space, not clicked into", Keys({Qt::Key_Space}), std::nullopt},
      {"Down, Space, not clicked into", Keys({Qt::Key_Down, Qt::Key_Space}), std::nullopt},
      {"Tab, Space, not clicked into", Keys({Qt::Key_Tab, Qt::Key_Space}), std::nullopt},
      {"Esc, not clicked into", Keys({Qt::Key_Escape}), std::nullopt},
      {"clicked into, focus handed back, Tab, Space",
       [](ShownQuestion& q) {
         q.ClickInto();
         FocusAwayAndBack(q);
         Keys({Qt::Key_Tab, Qt::Key_Space})(q);
       },
       std::nullopt},
  };
  OnGuiThread([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ShownQuestion question(std::chrono::milliseconds(100));
      ASSERT_TRUE(question.WaitArmed());
      EXPECT_TRUE(question.box().allowButton()->isEnabled());
      EXPECT_FALSE(question.box().allowButton()->isDefault());
      EXPECT_FALSE(question.box().denyButton()->isDefault());
      EXPECT_TRUE(question.box().denyButton()->hasFocus());
      if (&c == &cases[0]) {
        std::filesystem::path shot =
            std::filesystem::path(KETRAVO_BINARY_DIR) / "tests/artifacts/origin_question_awake.png";
        EXPECT_TRUE(question.box().grab().save(QString::fromStdString(shot.string())));
      }
      question.box().setArmingDelay(kForever);  // whatever puts it to sleep again, it stays asleep
      c.act(question);
      QCoreApplication::processEvents();
      EXPECT_EQ(question.answer(), c.answer);
    }
  });
}

// A click answers only when the pointer came onto the button from outside after the buttons
// woke: clicks at one spot never do, however they are timed, and the first aimed click answers
// even when it is the one that brings the question forward.
TEST(OriginQuestionArming, OnlyAnAimedClickAnswers) {
  enum Rest { kNowhere, kOnAllow, kOnDeny };
  struct Case {
    const char* name;
    Rest rest;  // where the pointer rests as the buttons wake
    bool activate;
    Act act;
    std::optional<int> answer;
  } cases[] = {
      {"on 允许 before they woke, clicks there", kOnAllow, true,
       [](ShownQuestion& q) {
         for (int i = 0; i < 5; ++i) q.ClickHere(q.box().allowButton());
       },
       std::nullopt},
      {"on 拒绝 before they woke, clicks there", kOnDeny, true,
       [](ShownQuestion& q) { q.ClickHere(q.box().denyButton()); }, std::nullopt},
      {"on 允许 before they woke, off and onto it again, a click", kOnAllow, true,
       [](ShownQuestion& q) {
         q.ClickHere(q.box().allowButton());
         kClickAllow(q);
       },
       OriginQuestionDialog::kAllowed},
      {"on 允许 before they woke, clicks there, a click into it, Space: the focus stays on 拒绝", kOnAllow, true,
       [](ShownQuestion& q) {
         for (int i = 0; i < 3; ++i) q.ClickHere(q.box().allowButton());
         ClickIntoAndType({Qt::Key_Space})(q);
       },
       OriginQuestionDialog::kDenied},
      {"the click that brings it forward", kNowhere, false, kClickAllow, OriginQuestionDialog::kAllowed},
  };
  OnGuiThread([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ShownQuestion question(std::chrono::milliseconds(100), c.activate);
      if (c.rest != kNowhere)
        question.MoveTo(c.rest == kOnAllow ? question.box().allowButton() : question.box().denyButton());
      ASSERT_TRUE(question.WaitArmed());
      EXPECT_FALSE(question.box().aimedAt(question.box().allowButton()));
      c.act(question);
      QCoreApplication::processEvents();
      EXPECT_EQ(question.answer(), c.answer);
    }
  });
}

// Each question comes up at a place of its own on the screen that holds the pointer: 允许 clear
// of the pointer and of where the question before had it.
TEST(OriginQuestionPlace, RandomAndClearOfThePointer) {
  OnGuiThread([&] {
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    std::optional<QRect> last;
    std::set<std::pair<int, int>> places;
    for (QPoint pointer : {screen.center(), screen.center(), screen.topLeft() + QPoint(300, 200),
                           screen.bottomRight() - QPoint(200, 100), screen.center(), screen.center()}) {
      QCursor::setPos(pointer);
      ASSERT_EQ(QCursor::pos(), pointer);
      ShownQuestion question(kForever, false);
      QWidget* allow = question.box().allowButton();
      QRect place(allow->mapToGlobal(QPoint(0, 0)), allow->size());
      EXPECT_FALSE(place.adjusted(-40, -40, 40, 40).contains(pointer)) << place.x() << "," << place.y();
      EXPECT_TRUE(screen.contains(question.box().frameGeometry()));
      if (last) {
        EXPECT_FALSE(place.intersects(*last));
      }
      last = place;
      places.insert({place.x(), place.y()});
    }
    EXPECT_GT(places.size(), 1u);
  });
}

// The buttons sleep again when the question moves or is typed into; a click then answers
// nothing, and a deliberate one once they woke again does.
TEST(OriginQuestionArming, MovingOrTypingPutsTheButtonsToSleep) {
  struct Case {
    const char* name;
    Act act;
  } cases[] = {
      {"moved", [](ShownQuestion& q) { q.box().move(q.box().pos() + QPoint(40, 30)); }},
      {"typed into", ClickIntoAndType({Qt::Key_J})},
      {"typed into before a click", Keys({Qt::Key_J})},
  };
  OnGuiThread([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ShownQuestion question(std::chrono::milliseconds(100));
      ASSERT_TRUE(question.WaitArmed());
      question.box().setArmingDelay(kForever);
      c.act(question);
      EXPECT_FALSE(question.box().armed());
      EXPECT_FALSE(question.box().allowButton()->isEnabled());
      kClickAllow(question);
      QCoreApplication::processEvents();
      EXPECT_EQ(question.answer(), std::nullopt);
      // Awake again after the delay: the deliberate click answers.
      question.box().setArmingDelay(std::chrono::milliseconds(100));
      c.act(question);
      ASSERT_TRUE(question.WaitArmed());
      kClickAllow(question);
      EXPECT_EQ(question.answer(), OriginQuestionDialog::kAllowed);
    }
  });
}
