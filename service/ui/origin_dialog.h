#pragma once
// The question whether a web page may use the service. The page's origin stands on a line of its
// own, never cut or elided (a host name can be 253 characters long and made to start like a
// bank's), in a monospaced face with a true bold for its site, the registrable domain of its host
// ("icbc.com.cn" of www.icbc.com.cn): the part that names the site is always on screen, and "rn"
// never passes for "m". The origin wraps at any character, but never inside the site, which moves
// whole to the next line; only a site longer than a line breaks, at its dots where it can. The box
// grows with the origin. A line under the question says what "允许" gives the page.
//
// The question is answered only on purpose. It never takes the keyboard by itself (it comes up
// above the other windows without the focus), at a random place of the screen that holds the
// pointer, with "允许" clear of the pointer, of the last clicks it saw and of where the last
// question had it. Its buttons wake once it has stood on the screen, unmoved, for the arming
// delay: until then they are greyed, and no key and no click answers it, not even Esc or the close
// box. Awake, a button takes a click only when the pointer came onto it from outside since they
// woke, so clicks at one spot never answer; and the question takes no key until the user has
// clicked into it since it last got the keyboard and the pointer. No key answers "允许" by default: there is no
// default button, the focus wakes on "拒绝" (drawn with its focus frame), arrow keys move nothing,
// and typing into the question (a letter, a digit) puts its buttons to sleep again.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QDialog>
#include <QString>
#include <QTextLayout>
#include <QTimer>

class QPushButton;

namespace service {

// The origin, laid out in lines of at most a given width, breaking anywhere.
class OriginText : public QWidget {
 public:
  OriginText(const QString& origin, int maxWidth, QWidget* parent = nullptr);

  struct Line {
    int start;    // first character of the origin on this line
    int length;   // characters on it
    QRectF rect;  // where they are drawn, in this widget
  };
  std::vector<Line> Lines() const;
  // The box of the origin's character `index` (its advance, the line's height), in this widget.
  QRectF CharacterBox(int index) const;
  // The characters drawn in bold: the host's site (the whole host for an address).
  QString BoldPart() const;
  // The layout the origin is drawn from, for checks of the faces it uses.
  const QTextLayout& Layout() const { return *layout_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Lay();
  // Where each line ends: at any character, but not inside the bold part when it fits on a line.
  std::vector<int> LineEnds() const;

  QString origin_;
  int maxWidth_;
  int boldStart_ = 0, boldLength_ = 0;
  std::unique_ptr<QTextLayout> layout_;
};

class OriginQuestionDialog : public QDialog {
 public:
  // exec's results for the two buttons; Esc and the close box give Rejected.
  enum Answer { kAllowed = 10, kDenied = 11 };
  // How long the question stands still before its buttons wake.
  static constexpr std::chrono::milliseconds kArmingDelay{1000};

  // `question` is the whole question, holding `origin` once. A zero `armingDelay` wakes the buttons
  // at once and for good.
  OriginQuestionDialog(const QString& question, const QString& origin,
                       std::chrono::milliseconds armingDelay = kArmingDelay, QWidget* parent = nullptr);

  const QString& question() const { return question_; }
  QPushButton* allowButton() const { return allow_; }
  QPushButton* denyButton() const { return deny_; }
  OriginText* originText() const { return originText_; }
  // Whether the buttons are awake.
  bool armed() const { return armed_; }
  // Whether a click on `button` answers now: awake, and the pointer came onto it since.
  bool aimedAt(const QPushButton* button) const;
  void setVisible(bool visible) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The delay of the next wait (the one running goes on).
  void setArmingDelay(std::chrono::milliseconds delay) { armingDelay_ = delay; }
  // Called with armed() whenever it changes.
  void setArmedChanged(std::function<void(bool armed)> changed) { armedChanged_ = std::move(changed); }

 protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Aim {
    bool outsideSeen = false;  // the pointer moved off the button since the buttons woke
    bool aimed = false;        // and then onto it
  };
  void Disarm();
  void Arm();
  void Place();
  Aim& AimOf(const QPushButton* button);
  bool FilterWindowEvent(QEvent* event);
  bool FilterButtonEvent(QPushButton* button, QEvent* event);

  QString question_;
  QPushButton* allow_;
  QPushButton* deny_;
  OriginText* originText_;
  std::chrono::milliseconds armingDelay_;
  QTimer arming_;
  bool armed_ = false;
  Aim allowAim_, denyAim_;
  bool clickedInto_ = false;  // a mouse press inside since it got the keyboard and the pointer
  QPushButton* focusWhenArmed_ = nullptr;
  std::function<void(bool)> armedChanged_;
};

}  // namespace service
