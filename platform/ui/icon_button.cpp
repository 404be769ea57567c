/*
 * Paints a push button from a set of pictures, one per state. shown() ranks the state: disabled,
 * then selected, then hover or pressed, then normal. Picture() maps that state to a pixmap, and
 * paintEvent either hands the pixmap to the style's push-button drawing (bordered) or centres
 * picture and text on the widget itself. sizeHint measures only the normal picture, so the other
 * pictures should match its size. Setters store the state and ask for a repaint; setIcons also
 * refreshes the geometry, because the size hint depends on the pictures.
 */
#include "platform/ui/icon_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace platform::ui {
namespace {

// Pixels between picture and text, used by both sizeHint and paintEvent so the hint fits what is
// painted; added only when both a picture and text are present.
constexpr int kTextGap = 4;

}  // namespace

IconButton::IconButton(QWidget* parent) : QPushButton(parent) {
  setAttribute(Qt::WA_Hover);  // repainted as the pointer comes and goes
}

IconButton::IconButton(const IconSet& icons, QWidget* parent) : IconButton(parent) { setIcons(icons); }

IconButton::IconButton(const QString& text, Glyph glyph, QWidget* parent)
    : IconButton(DialogButtonIcons(glyph), parent) {
  setText(text);
  border_ = true;
}

void IconButton::setIcons(const IconSet& icons) {
  icons_ = icons;
  updateGeometry();
  update();
}

void IconButton::setBorder(bool on) {
  border_ = on;
  update();
}

void IconButton::setSelected(bool selected) {
  selected_ = selected;
  update();
}

IconButton::Shown IconButton::shown() const {
  if (!isEnabled()) return Shown::Disabled;
  if (selected_) return Shown::Selected;
  if (underMouse() || isDown()) return Shown::Hover;
  return Shown::Normal;
}

const QPixmap& IconButton::Picture() const {
  switch (shown()) {
    case Shown::Disabled: return icons_.disabled;
    // A set with no selected picture, as DialogButtonIcons builds, shows its hover picture while
    // selected.
    case Shown::Selected: return icons_.selected.isNull() ? icons_.hover : icons_.selected;
    case Shown::Hover: return icons_.hover;
    case Shown::Normal: break;
  }
  return icons_.normal;
}

QSize IconButton::sizeHint() const {
  QSize picture = icons_.normal.size();
  // Example: a 16 x 16 picture with text 40 px wide gives 16 + 40 + 4 = 60 px; the height is the
  // larger of 16 and the font's height.
  int textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + (picture.isEmpty() ? 0 : kTextGap);
  QSize size(picture.width() + textWidth, std::max(picture.height(), fontMetrics().height()));
  // A bordered button gets 12 x 8 px more than its content.
  return border_ ? size + QSize(12, 8) : size;
}

void IconButton::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  const QPixmap& picture = Picture();
  if (border_) {
    QStyleOptionButton option;
    initStyleOption(&option);
    option.icon = QIcon(picture);
    option.iconSize = picture.size();
    // Bordered buttons leave focus and pressed drawing to the style, hence the early return.
    p.drawControl(QStyle::CE_PushButton, option);
    return;
  }

  QString face = text();
  int textWidth = face.isEmpty() ? 0 : fontMetrics().horizontalAdvance(face);
  int gap = !face.isEmpty() && !picture.isNull() ? kTextGap : 0;
  int contentWidth = picture.width() + gap + textWidth;
  // While pressed, the content shifts one pixel right and down.
  QPoint offset = isDown() ? QPoint(1, 1) : QPoint();
  // Integer centring; content wider than the button gives a negative left and is cut off on both
  // sides.
  int left = (width() - contentWidth) / 2 + offset.x();
  if (!picture.isNull()) p.drawPixmap(left, (height() - picture.height()) / 2 + offset.y(), picture);
  if (!face.isEmpty()) {
    p.setPen(isEnabled() ? palette().color(QPalette::WindowText)
                         : palette().color(QPalette::Disabled, QPalette::WindowText));
    p.drawText(QRect(left + picture.width() + gap, offset.y(), textWidth + 1, height()),
               Qt::AlignLeft | Qt::AlignVCenter, face);
  }
  // Only borderless buttons reach here, so the focus frame is drawn by hand, 2 px inside the edge.
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect().adjusted(2, 2, -2, -2);
    p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

}  // namespace platform::ui
