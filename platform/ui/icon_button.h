#pragma once
// The one icon button of the system's windows: a push button that shows a picture per state
// (icons.h): normal, pointer over it, disabled, and selected (a page button whose page is shown),
// with an optional face text and an optional border. Without a border only the picture and the
// text are drawn, on the window's own background (Ketravo's pages); with one it is the style's own
// push button with the picture as its icon (the library's dialogs). Being a QPushButton, it can be a
// dialog's default button (Enter presses it).
#include <QPushButton>

#include "platform/ui/icons.h"

namespace platform::ui {

class IconButton : public QPushButton {
 public:
  explicit IconButton(QWidget* parent = nullptr);
  IconButton(const IconSet& icons, QWidget* parent);
  // A button of the library's dialogs: bordered, the glyph's 16 x 16 pictures beside `text`.
  IconButton(const QString& text, Glyph glyph, QWidget* parent);

  void setIcons(const IconSet& icons);
  void setBorder(bool on);
  bool hasBorder() const { return border_; }
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }

  enum class Shown { Normal, Hover, Disabled, Selected };
  // The picture shown now.
  Shown shown() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const QPixmap& Picture() const;

  IconSet icons_;
  bool border_ = false;
  bool selected_ = false;
};

}  // namespace platform::ui
