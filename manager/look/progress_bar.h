#pragma once
// A progress bar that paints itself: the part (pos - min) / (max - min) of its width from the left
// in the bar colour (the highlight colour), the rest in the back colour (the base colour), no text.
// The position is kept as given, and the filled width is clamped to the bar. It repaints only when
// the filled width changes by at least a pixel, and paints every pixel itself (no erase; Qt's
// backing store gives the one copy to the screen).
#include <QColor>
#include <QWidget>

namespace ketravo::look {

class ProgressBar : public QWidget {
 public:
  explicit ProgressBar(QWidget* parent = nullptr);

  // No repaint.
  void setRange(int minimum, int maximum);
  // Stores the position and repaints at once when the filled width changed; the previous position.
  int setPos(int position);
  int pos() const { return pos_; }
  int minimum() const { return min_; }
  int maximum() const { return max_; }

  // The filled width of the last change of position; -1 until measured, and again after a resize.
  int barWidth() const { return barWidth_; }
  // The filled width for the current position and size: 0 when the range is empty.
  int FilledWidth() const;

  void setBarColour(const QColor& colour);
  void setBackColour(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int pos_ = 0;
  int min_ = 0;
  int max_ = 100;
  int barWidth_ = -1;
  QColor bar_;
  QColor back_;
};

}  // namespace ketravo::look
