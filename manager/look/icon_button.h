#pragma once
// A push button that shows a picture per state (icons.h): normal, pointer over it, disabled, and
// selected (a page button whose page is shown), with an optional face text beside the picture,
// an optional border and an optional tooltip (QWidget::setToolTip). Without a border only the
// picture and the text are drawn, on the window's own background. Being a QPushButton, it can be
// a dialog's default button (Enter presses it).
#include <QPushButton>

#include "manager/look/icons.h"

namespace ketravo::look {

class IconButton : public QPushButton {
 public:
  explicit IconButton(QWidget* parent = nullptr);
  IconButton(const IconSet& icons, QWidget* parent);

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

// A borderless button of a page or dialog, made and placed in dialog units: its pictures show the
// glyph with the label (also its accessible name), its object name and "controlId" name it.
IconButton* AddIconButton(QWidget* parent, const char* name, int controlId, Glyph glyph, const QString& label, int x,
                          int y, int width, int height);

}  // namespace ketravo::look
