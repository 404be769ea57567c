// The origin question on a real display, for origin_display_test.py. Two roles:
//
//   origin_display_probe holder
//     A window of another program that holds the keyboard: a text box titled "holder". Prints
//     "holder <window id>", then "active 0|1" when it loses or gains the focus and
//     "text <hex of its UTF-8 text>" at every change.
//
//   origin_display_probe ask <artifacts dir>
//     Asks as ketravo-service asks: the real OriginQuestions, the real prompt and dialog through
//     the UI bridge (whose own Qt application runs on a GUI thread of its own). Commands on
//     standard input, one a line:
//       delay <ms>             the arming delay of the questions opened from now on
//       wait <id> <origin>     connection <id> waits for the decision about <origin>
//       withdraw <id>          connection <id> has gone
//       where                  "where <origin> window=<id> exposed=0|1 active=0|1 armed=0|1
//                              allow=<x>,<y> deny=<x>,<y> body=<x>,<y> pointer=<x>,<y>
//                              allowrect=<x>,<y>,<w>,<h> frame=<x>,<y>,<w>,<h>" (screen
//                              points), or "where none"
//       sync                   "synced", once every answer given so far is collected
//       quit
//     It prints "shown <origin>" when a question opens, "armed <origin> 0|1" at each change,
//     "release <origin>" then "released <origin>" around each mouse release the question gets
//     (the second once the release has had its effect), "gone <origin>" when it closes, and
//     "decided <origin> allow|deny|notnow" for every decision.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include "platform/ui/ui_bridge.h"
#include "service/origin_questions.h"
#include "service/ui/origin_prompt.h"

namespace {

std::mutex printing;

void Say(const std::string& line) {
  std::lock_guard lock(printing);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Point(QPoint p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); }

// A widget's box on the screen: "<left>,<top>,<width>,<height>".
std::string Rect(QWidget* w) {
  return Point(w->mapToGlobal(QPoint(0, 0))) + "," + std::to_string(w->width()) + "," + std::to_string(w->height());
}

int Holder(int argc, char** argv) {
  QApplication app(argc, argv);
  QPlainTextEdit editor;
  editor.setWindowTitle(QStringLiteral("holder"));
  editor.resize(400, 200);
  QObject::connect(&editor, &QPlainTextEdit::textChanged,
                   [&] { Say("text " + editor.toPlainText().toUtf8().toHex().toStdString()); });
  QObject::connect(&app, &QGuiApplication::focusWindowChanged, [&](QWindow* window) {
    Say(std::string("active ") + (window && window == editor.windowHandle() ? "1" : "0"));
  });
  editor.show();
  Say("holder " + std::to_string(editor.winId()));
  return app.exec();
}

// The question on the screen, seen from the GUI thread.
class Observer : public QObject {
 public:
  explicit Observer(std::filesystem::path artifacts) : artifacts_(std::move(artifacts)) {}

  void Shown(service::OriginQuestionDialog& box) {
    if (!filtering_) {
      qApp->installEventFilter(this);
      filtering_ = true;
    }
    box_ = &box;
    std::string origin = box.originText()->accessibleName().toStdString();
    Say("shown " + origin);
    box.setArmedChanged([this, origin, &box](bool armed) {
      if (armed && shots_++ == 0)
        box.grab().save(QString::fromStdString((artifacts_ / "origin_question_on_display.png").string()));
      Say("armed " + origin + (armed ? " 1" : " 0"));
    });
    QObject::connect(&box, &QDialog::finished, [origin] { Say("gone " + origin); });
  }

  std::string Where() {
    if (!box_ || !box_->isVisible()) return "where none";
    auto centre = [](QWidget* w) { return Point(w->mapToGlobal(w->rect().center())); };
    QWindow* window = box_->windowHandle();
    return "where " + box_->originText()->accessibleName().toStdString() + " window=" + std::to_string(box_->winId()) +
           " exposed=" + (window && window->isExposed() ? "1" : "0") +
           " active=" + (box_->isActiveWindow() ? "1" : "0") + " armed=" + (box_->armed() ? "1" : "0") +
           " allow=" + centre(box_->allowButton()) + " deny=" + centre(box_->denyButton()) +
           " body=" + centre(box_->originText()) + " pointer=" + Point(QCursor::pos()) +
           " allowrect=" + Rect(box_->allowButton()) + " frame=" + Point(box_->frameGeometry().topLeft()) + "," +
           std::to_string(box_->frameGeometry().width()) + "," + std::to_string(box_->frameGeometry().height());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonRelease || !box_ || !watched->isWidgetType()) return false;
    if (static_cast<QWidget*>(watched)->window() != box_) return false;
    std::string origin = box_->originText()->accessibleName().toStdString();
    Say("release " + origin);
    QTimer::singleShot(0, [origin] { Say("released " + origin); });
    return false;
  }

 private:
  std::filesystem::path artifacts_;
  QPointer<service::OriginQuestionDialog> box_;
  bool filtering_ = false;
  int shots_ = 0;
};

const char* Verb(service::OriginAnswer answer) {
  switch (answer) {
    case service::OriginAnswer::Allow: return "allow";
    case service::OriginAnswer::Deny: return "deny";
    case service::OriginAnswer::NotNow: return "notnow";
  }
  return "?";
}

// Runs one command line; false for "quit".
template <typename Collect>
bool Command(const std::string& line, service::OriginQuestions& questions, Observer& observer, Collect collect) {
  char origin[512] = {};
  unsigned long long id = 0;
  long delay = 0;
  auto now = service::OriginQuestions::Clock::now();
  if (std::sscanf(line.c_str(), "delay %ld", &delay) == 1) {
    service::InstallOriginPrompt(std::chrono::milliseconds(delay));
  } else if (std::sscanf(line.c_str(), "wait %llu %511s", &id, origin) == 2) {
    if (!questions.Wait(id, origin, now)) Say("refused " + std::string(origin));
  } else if (std::sscanf(line.c_str(), "withdraw %llu", &id) == 1) {
    questions.Withdraw(id, now);
  } else if (line == "where") {
    std::string where;
    platform::ui::RunOnGuiThread([&] { where = observer.Where(); });
    Say(where);
  } else if (line == "sync") {
    // Whatever the GUI thread did before this returns has reached the mailbox.
    platform::ui::RunOnGuiThread([] {});
    collect();
    Say("synced");
  } else if (line == "quit") {
    return false;
  }
  return true;
}

int Ask(const std::filesystem::path& artifacts) {
  int wake[2];
  if (::pipe(wake) != 0) return 1;
  Observer* observer = nullptr;  // lives on the GUI thread
  platform::ui::RunOnGuiThread([&] { observer = new Observer(artifacts); });
  if (!observer) return 1;
  platform::ui::SetScriptedAnswerer(service::kOriginQuestionKind, [observer](QDialog& dialog) {
    observer->Shown(static_cast<service::OriginQuestionDialog&>(dialog));
  });
  service::InstallOriginPrompt();
  service::OriginQuestions questions([fd = wake[1]] { (void)!::write(fd, "w", 1); });
  auto collect = [&] {
    for (const auto& decision : questions.Collect(service::OriginQuestions::Clock::now()))
      Say("decided " + decision.origin + " " + Verb(decision.answer));
  };
  // Lines are read from the descriptor itself: a buffered stream would hide read lines from poll.
  std::string pending;
  bool open = true;
  while (open) {
    // Up to the question's deadline, as the server waits.
    int timeout = -1;
    if (auto deadline = questions.Deadline()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - service::OriginQuestions::Clock::now());
      timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
    }
    pollfd fds[2] = {{0, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready == 0) collect();
    if (ready <= 0) continue;
    if (fds[1].revents & POLLIN) {
      char drained[64];
      (void)!::read(wake[0], drained, sizeof drained);
      collect();
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    char chunk[4096];
    ssize_t got = ::read(0, chunk, sizeof chunk);
    if (got <= 0) break;
    pending.append(chunk, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!Command(line, questions, *observer, collect)) open = false;
    }
  }
  questions.Clear();
  platform::ui::SetScriptedAnswerer(service::kOriginQuestionKind, nullptr);
  platform::ui::RunOnGuiThread([observer] { delete observer; });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "holder") == 0) return Holder(argc, argv);
  if (argc >= 3 && std::strcmp(argv[1], "ask") == 0) return Ask(argv[2]);
  std::fprintf(stderr, "usage: %s holder | ask <artifacts dir>\n", argv[0]);
  return 2;
}
