/*
 * Implements ProgressBar. setRange and setPos store plain integers, and FilledWidth turns them
 * into pixels for the current width. barWidth_ holds the width last measured by setPos, so setPos
 * repaints only when that width changes.
 */
#include "manager/look/progress_bar.h"

#include <QPainter>

namespace ketravo::look {

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  bar_ = palette().color(QPalette::Highlight);
  back_ = palette().color(QPalette::Base);
}

void ProgressBar::setRange(int minimum, int maximum) {
  min_ = minimum;
  max_ = maximum;
}

int ProgressBar::FilledWidth() const {
  if (max_ <= min_) return 0;
  // For example, a range of 0 to 200, position 50 and width 237 give a fraction of 0.25 and a
  // filled width of 59.25, returned as 59. Positions outside the range come out as 0 or the full
  // width.
  double fraction = (static_cast<double>(pos_) - min_) / (static_cast<double>(max_) - min_);
  double filled = width() * fraction;
  if (filled <= 0) return 0;
  if (filled >= width()) return width();
  return static_cast<int>(filled);
}

int ProgressBar::setPos(int position) {
  int previous = pos_;
  pos_ = position;
  int filled = FilledWidth();
  if (filled != barWidth_) {
    barWidth_ = filled;
    repaint();
  }
  return previous;
}

void ProgressBar::setBarColour(const QColor& colour) {
  bar_ = colour;
  update();
}

void ProgressBar::setBackColour(const QColor& colour) {
  back_ = colour;
  update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // An empty range shows no bar. The back colour is still painted: the widget paints all its pixels.
  int filled = FilledWidth();
  painter.fillRect(QRect(0, 0, filled, height()), bar_);
  painter.fillRect(QRect(filled, 0, width() - filled, height()), back_);
}

void ProgressBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // -1 differs from every width FilledWidth returns, so the first setPos after a resize always
  // repaints.
  barWidth_ = -1;
}

}  // namespace ketravo::look
