/*
 * Builds the check page and runs each pass as a queue of steps. A click copies the steps of
 * SystemCheck's next pass into steps_, and a single-shot timer runs them one per timeout. Each
 * step's text is shown when it reaches the front of the queue, and its action runs after its wait.
 * The actions report back through the CheckView methods, which update the message line, the result
 * rows and the progress bar. When the queue is empty, the button is enabled again with the face
 * that SystemCheck chooses.
 */
#include "manager/system/check_dlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include "manager/look/icon_button.h"
#include "manager/look/icon_list.h"
#include "manager/look/icons.h"
#include "manager/look/look.h"
#include "manager/look/progress_bar.h"
#include "platform/ui/screen_text.h"

namespace ketravo {
namespace {

using platform::ui::FromGbk;

}  // namespace

CCheckDlg::CCheckDlg(QWidget* parent, const CSysHelper& helper) : QWidget(parent), check_(helper) {
  look::SetUpBlueWindow(this, 397, 189);

  auto* picture = new QLabel(this);
  picture->setPixmap(look::CheckPageImage());
  picture->setAlignment(Qt::AlignCenter);
  look::Place(picture, 33, 9, 31, 29);

  button_ = new look::IconButton(this);
  look::Name(button_, "check", 1003);
  button_->setAutoDefault(false);
  look::Place(button_, 312, 18, 52, 17);
  // The button must be placed first, because ShowFace draws the face pictures at the button's
  // current size.
  ShowFace(CheckFace::Start);
  connect(button_, &QPushButton::clicked, this, &CCheckDlg::OnBnClickedCheck);

  progress_ = new look::ProgressBar(this);
  look::Name(progress_, "progress", 1013);
  progress_->setBarColour(QColor(87, 181, 12));
  // The empty range keeps the bar blank until a step sets a range.
  progress_->setRange(0, 0);
  look::Place(progress_, 71, 17, 237, 14);

  message_ = look::AddMessageLine(this, look::MessageOrange(), 71, 32, 237, 8);
  message_->setText(QStringLiteral("开始系统检测！"));

  list_ = new look::IconList(this);
  look::Name(list_, "results", 1001);
  list_->setImages({look::TickImage(), look::CrossImage()}, QSize(16, 16));
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  look::Place(list_, 0, 46, 397, 142);

  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this] {
    // The step is moved out and popped before its action runs, so RunNextStep then sees only the
    // steps that are left.
    CheckStep step = std::move(steps_.front());
    steps_.pop_front();
    step.action(*this);
    RunNextStep();
  });
}

void CCheckDlg::keyPressEvent(QKeyEvent* event) {
  // Neither Escape nor Enter reaches the window that holds the page.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CCheckDlg::OnBnClickedCheck() {
  // A click while a pass runs is ignored.
  if (running_) return;
  running_ = true;
  button_->setEnabled(false);
  std::vector<CheckStep> steps = check_.NextPass();
  steps_.assign(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
  RunNextStep();
}

void CCheckDlg::RunNextStep() {
  if (steps_.empty()) {
    running_ = false;
    ShowFace(check_.Face());
    button_->setEnabled(true);
    return;
  }
  const CheckStep& step = steps_.front();
  if (!step.text.empty()) ShowText(step.text);
  // The wait is scaled by pace_: a 400 ms step at pace 50 waits 200 ms, and at pace 0 the timer
  // fires on the next pass of the event loop.
  timer_->start(step.waitMs * pace_ / 100);
}

void CCheckDlg::ShowFace(CheckFace face) {
  QString text = face == CheckFace::Start   ? QStringLiteral("一键检测")
                 : face == CheckFace::Again ? QStringLiteral("重新检测")
                                            : QStringLiteral("一键修复");
  button_->setAccessibleName(text);  // the face carries the text in its picture
  button_->setIcons(
      look::ButtonIcons(face == CheckFace::Repair ? look::Glyph::Repair : look::Glyph::Check, text, button_->size()));
}

void CCheckDlg::ShowText(const std::string& text) { message_->setText(FromGbk(text)); }

void CCheckDlg::ClearRows() { list_->clear(); }

int CCheckDlg::AddRow(const std::string& text, int icon) {
  int row = list_->addLine(FromGbk(text), icon);
  list_->scrollToBottom();
  return row;
}

void CCheckDlg::ReplaceRow(int index, const std::string& text, int icon) {
  QListWidgetItem* item = list_->item(index);
  // An index with no item is ignored.
  if (!item) return;
  item->setText(FromGbk(text));
  item->setData(look::IconList::kImageRole, icon);
}

void CCheckDlg::SetProgressRange(int maximum) { progress_->setRange(0, maximum); }

void CCheckDlg::SetProgress(int position) { progress_->setPos(position); }

}  // namespace ketravo
