#pragma once
// The pages' icon buttons: the kit's IconButton (platform/ui/icon_button.h) with the pages' faces.
#include "manager/look/icons.h"
#include "platform/ui/icon_button.h"

namespace ketravo::look {

using IconButton = platform::ui::IconButton;

// A borderless button of a page or dialog, made and placed in dialog units: its pictures show the
// glyph with the label (also its accessible name), its object name and "controlId" name it.
IconButton* AddIconButton(QWidget* parent, const char* name, int controlId, Glyph glyph, const QString& label, int x,
                          int y, int width, int height);

}  // namespace ketravo::look
