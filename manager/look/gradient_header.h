#pragma once
// A list header drawn with a colour gradient: each pixel line of a section (and of the strip right
// of the last one) is filled from the section's left edge + 1 with a colour that starts at the top
// colour and loses `step` on each channel per line, down to 0. Titles come from the model's header
// data in "宋体" of 15 px, black, transparent, vertically centred, aligned by the header data's
// text alignment: left (the default) and right 3 px in from the edge, centred otherwise. Sections
// are not clickable.
#include <QColor>
#include <QHeaderView>

namespace ketravo::look {

class GradientHeader : public QHeaderView {
 public:
  explicit GradientHeader(QWidget* parent = nullptr);

  // The pages use PageBlue() with step 3; the default is (171, 199, 235) with step 8.
  void setGradient(const QColor& top, int step);
  void setTitleColour(const QColor& colour);
  // Applied to the height the style gives the header; 1.0 by default.
  void setHeightScale(double scale);

  // The colour of pixel line `line` (0 at the top) of the gradient.
  QColor LineColour(int line) const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintGradient(QPainter& painter, int left, int right) const;

  QColor top_{171, 199, 235};
  int step_ = 8;
  QColor titleColour_{Qt::black};
  double heightScale_ = 1.0;
};

}  // namespace ketravo::look
