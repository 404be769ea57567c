/*
 * Builds a button whose pictures show the glyph and label at the button's size in pixels. It then
 * names the button, uses the label as its accessible name, and places it in dialog units.
 */
#include "manager/look/icon_button.h"

#include "manager/look/look.h"

namespace ketravo::look {

IconButton* AddIconButton(QWidget* parent, const char* name, int controlId, Glyph glyph, const QString& label, int x,
                          int y, int width, int height) {
  auto* button = new IconButton(ButtonIcons(glyph, label, Pixels(width, height)), parent);
  Name(button, name, controlId);
  button->setAccessibleName(label);
  Place(button, x, y, width, height);
  return button;
}

}  // namespace ketravo::look
