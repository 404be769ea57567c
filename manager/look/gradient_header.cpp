/*
 * Paints a horizontal header by hand. Each visible section, and the strip right of the last one,
 * is filled line by line with the colour from LineColour, and then its title is drawn clipped to
 * the section. The setters store the colours or the scale, then repaint the header or ask for a
 * new layout. sizeHint scales only the height the style gives.
 */
#include "manager/look/gradient_header.h"

#include <QPainter>

#include "manager/look/look.h"

namespace ketravo::look {
namespace {

constexpr int kInset = 3;

}  // namespace

GradientHeader::GradientHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(false);
  setSectionsMovable(false);
  setHighlightSections(false);
  setFont(SongPixelFont(15));
}

void GradientHeader::setGradient(const QColor& top, int step) {
  top_ = top;
  step_ = step;
  viewport()->update();
}

void GradientHeader::setTitleColour(const QColor& colour) {
  titleColour_ = colour;
  viewport()->update();
}

void GradientHeader::setHeightScale(double scale) {
  heightScale_ = scale;
  updateGeometry();
}

QColor GradientHeader::LineColour(int line) const {
  auto channel = [&](int value) { return std::max(0, value - step_ * line); };
  return QColor(channel(top_.red()), channel(top_.green()), channel(top_.blue()));
}

QSize GradientHeader::sizeHint() const {
  QSize size = QHeaderView::sizeHint();
  size.setHeight(static_cast<int>(size.height() * heightScale_));
  return size;
}

void GradientHeader::PaintGradient(QPainter& painter, int left, int right) const {
  // Each one-pixel row covers x from left + 1 through right, because the width is right - left.
  for (int y = 0; y < viewport()->height(); ++y) painter.fillRect(QRect(left + 1, y, right - left, 1), LineColour(y));
}

void GradientHeader::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  QFontMetrics metrics(font());
  // Stays -1 when no section is visible, so the strip then covers the whole width from x 0.
  int lastRight = -1;
  for (int visual = 0; visual < count(); ++visual) {
    int logical = logicalIndex(visual);
    // Hidden sections and sections of zero width get neither a gradient nor a title.
    if (isSectionHidden(logical) || sectionSize(logical) == 0) continue;
    QRect section(sectionViewportPosition(logical), 0, sectionSize(logical), viewport()->height());
    PaintGradient(painter, section.left(), section.right());
    lastRight = std::max(lastRight, section.right());

    QString title;
    Qt::Alignment alignment = Qt::AlignLeft;
    if (model()) {
      title = model()->headerData(logical, orientation(), Qt::DisplayRole).toString();
      QVariant align = model()->headerData(logical, orientation(), Qt::TextAlignmentRole);
      if (align.isValid()) alignment = Qt::Alignment(align.toInt()) & Qt::AlignHorizontal_Mask;
    }
    QRect text = section;
    if (alignment & Qt::AlignLeft) text.setLeft(text.left() + kInset);
    else if (alignment & Qt::AlignRight) text.setRight(text.right() - kInset);
    else alignment = Qt::AlignHCenter;
    // The box moves down by half the spare height, so text aligned to its top ends up centred; a
    // 24 px section with 18 px text moves it down 3 px.
    text.translate(0, (section.height() - metrics.height()) / 2);
    painter.setPen(titleColour_);
    // Clipping keeps a long title from running into the next section.
    painter.setClipRect(section);
    painter.drawText(text, alignment | Qt::AlignTop | Qt::TextSingleLine, title);
    painter.setClipping(false);
  }
  // The strip right of the last section.
  if (lastRight + 1 < viewport()->width()) PaintGradient(painter, lastRight, viewport()->width() - 1);
}

}  // namespace ketravo::look
